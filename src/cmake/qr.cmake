# QR codes of verification URLs, drawn as GIF images.
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
find_package(GIF REQUIRED)
target_link_libraries(korvena_core PUBLIC PkgConfig::QRENCODE GIF::GIF)
