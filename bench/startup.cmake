# The real korvena program, started headless and with its window on the display it is given.
target_link_libraries(bench_startup PRIVATE korvena_test_support)
add_dependencies(bench_startup korvena)
