# The Home tab's view models: the rules of the status panel, the service tiles and the PIN dialog.
find_package(Qt6 6.4 REQUIRED COMPONENTS Qml LinguistTools)

file(GLOB home_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/app/home/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/app/home/*.h)
add_library(korvena_home STATIC ${home_sources})
target_link_libraries(korvena_home PUBLIC korvena_core Qt6::Qml)
set_target_properties(korvena_home PROPERTIES AUTOMOC ON)

# English needs its plural forms too; Serbian is the translation.
qt_add_translations(korvena_home
  TS_FILES ${CMAKE_CURRENT_SOURCE_DIR}/app/home/i18n/home_en.ts ${CMAKE_CURRENT_SOURCE_DIR}/app/home/i18n/home_sr.ts
  RESOURCE_PREFIX /i18n
  LUPDATE_OPTIONS -no-obsolete)
