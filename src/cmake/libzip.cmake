# ZIP archives (error-log export).
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
target_link_libraries(korvena_core PUBLIC PkgConfig::LIBZIP)
