# The sample card environment and invoice of the tests.
target_link_libraries(bench_invoice_result PRIVATE korvena_card_models_fixture)
