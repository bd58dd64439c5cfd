# The local HTTP API: its own HTTP/1.1 server on Qt's TCP sockets, and the documentation assets
# served under /docs.
find_package(Qt6 6.4 REQUIRED COMPONENTS Network)
target_link_libraries(korvena_server PUBLIC Qt6::Network)

qt_add_resources(korvena_server docs_assets
  PREFIX "/"
  BASE ${PROJECT_SOURCE_DIR}/assets
  FILES ${PROJECT_SOURCE_DIR}/assets/docs/openapi.yaml ${PROJECT_SOURCE_DIR}/assets/docs/index.html)
