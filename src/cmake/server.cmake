# The local HTTP API: Qt's HTTP server and the documentation assets served under /docs.
find_package(Qt6 6.4 REQUIRED COMPONENTS HttpServer)
target_link_libraries(korvena_core PUBLIC Qt6::HttpServer)

qt_add_resources(korvena_core docs_assets
  PREFIX "/"
  BASE ${PROJECT_SOURCE_DIR}/assets
  FILES ${PROJECT_SOURCE_DIR}/assets/docs/openapi.yaml ${PROJECT_SOURCE_DIR}/assets/docs/index.html)
