# The outbox synchronisation against the back-end test server, through the loaded plug-in, with
# pcscd and the virtual card.
target_link_libraries(bench_outbox_sync PRIVATE korvena_fiscal_fixture)
target_compile_definitions(bench_outbox_sync PRIVATE PAVISE_PATH="$<TARGET_FILE:pavise>")
add_dependencies(bench_outbox_sync pavise backend_server test_pki virtual_card)
