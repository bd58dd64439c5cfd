# The sample card environment and invoice of the tests.
target_sources(bench_invoice_result PRIVATE ${PROJECT_SOURCE_DIR}/tests/card_models/fixtures.cpp)
target_include_directories(bench_invoice_result PRIVATE ${PROJECT_SOURCE_DIR}/tests)
