# The plug-in benchmark runs the plug-in through the host, with pcscd, the virtual card and the test server.
target_link_libraries(bench_pavise PRIVATE korvena_pavise_fixture)
