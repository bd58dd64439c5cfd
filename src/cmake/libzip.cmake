# ZIP archives (error-log export). Found directly: the pkg-config module would put /usr/include on
# the include path, which breaks moc's parsing of the standard headers.
find_library(LIBZIP_LIBRARY NAMES zip REQUIRED)
find_path(LIBZIP_INCLUDE_DIR NAMES zip.h REQUIRED)
target_link_libraries(korvena_utils PUBLIC ${LIBZIP_LIBRARY})
