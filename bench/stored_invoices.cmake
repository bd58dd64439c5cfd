# The real korvena program against the virtual card, and the harness, SNTP peer and client of the tests.
target_link_libraries(bench_stored_invoices PRIVATE korvena_test_support)
target_compile_definitions(bench_stored_invoices PRIVATE KORVENA_BINARY_DIR_DEFAULT="${CMAKE_BINARY_DIR}")
add_dependencies(bench_stored_invoices korvena seed_card_home sntp_responder)
