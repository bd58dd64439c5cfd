# The protected store: the Secret Service through QtKeychain, or a private file.
find_package(Qt6Keychain REQUIRED)
target_link_libraries(korvena_utils PUBLIC Qt6Keychain::Qt6Keychain)
