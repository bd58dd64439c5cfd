# The framing alone, from the plug-in's objects.
target_link_libraries(bench_pavise_framing PRIVATE pavise_objects)
