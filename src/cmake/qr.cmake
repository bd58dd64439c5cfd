# QR codes of verification URLs, drawn as GIF images (our own writer, models/esdc/gif_writer).
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
target_link_libraries(korvena_models PUBLIC PkgConfig::QRENCODE)
