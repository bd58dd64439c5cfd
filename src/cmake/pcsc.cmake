# The card path talks to pcscd through pcsc-lite.
pkg_check_modules(PCSCLITE REQUIRED IMPORTED_TARGET libpcsclite)
target_link_libraries(korvena_services PUBLIC PkgConfig::PCSCLITE)
