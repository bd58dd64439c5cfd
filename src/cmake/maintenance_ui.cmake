# The maintenance side of the desktop program as one QML module: the app bar with its menus, the
# About and Notifications tabs, the data explorer and the error-log export dialog, with their
# view models. The shell imports "Korvena.Maintenance".
find_package(Qt6 6.4 REQUIRED COMPONENTS Gui Qml Quick QuickControls2 LinguistTools)

set(maintenance_ui_dir ${CMAKE_CURRENT_SOURCE_DIR}/app)
qt_add_library(korvena_maintenance_ui STATIC)
set_target_properties(korvena_maintenance_ui PROPERTIES AUTOMOC ON)
target_link_libraries(korvena_maintenance_ui PUBLIC korvena_core Qt6::Gui Qt6::Qml Qt6::Quick Qt6::QuickControls2)
set(maintenance_qml_files
  app/maintenance/MIcon.qml app/maintenance/MyAppBar.qml app/maintenance/MaintenanceDialogs.qml
  app/about/AboutScreen.qml app/about/widgets/ErrorLogExportDialog.qml
  app/notifications/NotificationsScreen.qml app/explorer/ExploreDataDialog.qml)
# One flat folder in the module, so the files find each other wherever they sit in the sources.
foreach(qml IN LISTS maintenance_qml_files)
  get_filename_component(qml_name ${qml} NAME)
  set_source_files_properties(${qml} PROPERTIES QT_RESOURCE_ALIAS ${qml_name})
endforeach()
qt_add_qml_module(korvena_maintenance_ui
  URI Korvena.Maintenance
  VERSION 1.0
  RESOURCE_PREFIX /qt/qml
  SOURCES
    app/about/about_view_model.h app/about/about_view_model.cpp
    app/about/widgets/error_log_export_dialog_model.h app/about/widgets/error_log_export_dialog_model.cpp
    app/notifications/notifications_view_model.h app/notifications/notifications_view_model.cpp
    app/explorer/explore_data_view_model.h app/explorer/explore_data_view_model.cpp
    app/maintenance/maintenance_actions.h app/maintenance/menu_dialogs.h
    app/maintenance/maintenance_dialog_host.h app/maintenance/maintenance_dialog_host.cpp
    app/maintenance/my_app_bar_model.h app/maintenance/my_app_bar_model.cpp
  QML_FILES ${maintenance_qml_files}
)
# The generated type registration includes the headers by file name.
target_include_directories(korvena_maintenance_ui PRIVATE ${maintenance_ui_dir}/about ${maintenance_ui_dir}/about/widgets
  ${maintenance_ui_dir}/notifications ${maintenance_ui_dir}/explorer ${maintenance_ui_dir}/maintenance)
qt_add_translations(korvena_maintenance_ui TS_FILES ${maintenance_ui_dir}/maintenance/korvena_maintenance_sr.ts
  RESOURCE_PREFIX /i18n LUPDATE_OPTIONS -no-obsolete)
