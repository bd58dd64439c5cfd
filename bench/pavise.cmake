# The plug-in benchmark runs the plug-in through the host, with pcscd, the virtual card and the test server.
target_sources(bench_pavise PRIVATE ${PROJECT_SOURCE_DIR}/tests/pavise/pavise_fixture.cpp)
target_link_libraries(bench_pavise PRIVATE korvena_plugin_host korvena_test_support)
target_compile_definitions(bench_pavise PRIVATE PAVISE_PATH="$<TARGET_FILE:pavise>"
  KORVENA_TEST_PKI_DIR="${KORVENA_TEST_PKI_DIR}")
add_dependencies(bench_pavise pavise backend_server test_pki)
