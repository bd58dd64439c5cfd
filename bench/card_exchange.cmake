# The isolated pcscd with the virtual card, and the memory store, of the tests.
target_link_libraries(bench_card_exchange PRIVATE korvena_test_support)
