# The real korvena program, started as the tests start it.
target_link_libraries(bench_large_bodies PRIVATE korvena_test_support)
target_compile_definitions(bench_large_bodies PRIVATE KORVENA_BINARY_DIR_DEFAULT="${CMAKE_BINARY_DIR}")
add_dependencies(bench_large_bodies korvena)
