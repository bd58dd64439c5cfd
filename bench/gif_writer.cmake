# giflib as the yardstick for our own writer.
find_package(GIF REQUIRED)
target_link_libraries(bench_gif_writer PRIVATE GIF::GIF)
