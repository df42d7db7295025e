# A second process for the web view tests: what a restarted program finds in its browsing-data directory.
add_executable(brevon_webview_probe ${CMAKE_CURRENT_LIST_DIR}/webview_probe.cpp)
target_link_libraries(brevon_webview_probe PRIVATE brevon_window)
if(TARGET brevon_gui_tests)
    add_dependencies(brevon_gui_tests brevon_webview_probe)
endif()
