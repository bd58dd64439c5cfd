# The real korvena program against the virtual card and the back-end test server, with the
# harness, SNTP peer and clients of the tests.
target_link_libraries(bench_first_sale PRIVATE korvena_test_support)
target_compile_definitions(bench_first_sale PRIVATE KORVENA_BINARY_DIR_DEFAULT="${CMAKE_BINARY_DIR}")
add_dependencies(bench_first_sale korvena seed_card_home sntp_responder backend_server test_pki)
