# The stand-in desktop settings portal used by the theme tests.
add_executable(brevon_fake_settings_portal ${CMAKE_CURRENT_LIST_DIR}/fake_settings_portal.cpp)
target_link_libraries(brevon_fake_settings_portal PRIVATE PkgConfig::DEPS)

if(TARGET brevon_gui_tests)
    add_dependencies(brevon_gui_tests brevon_fake_settings_portal)
    target_compile_definitions(brevon_gui_tests PRIVATE
        BREVON_FAKE_SETTINGS_PORTAL="$<TARGET_FILE:brevon_fake_settings_portal>")
endif()

# A stand-in for the launcher library, loaded by the launcher entry's unit tests.
add_library(brevon_fake_launcher_library SHARED ${CMAKE_CURRENT_LIST_DIR}/fake_launcher_library.cpp)
set_target_properties(brevon_fake_launcher_library PROPERTIES CXX_VISIBILITY_PRESET hidden)
if(TARGET brevon_window_tests)
    add_dependencies(brevon_window_tests brevon_fake_launcher_library)
    target_compile_definitions(brevon_window_tests PRIVATE
        BREVON_FAKE_LAUNCHER_LIBRARY="$<TARGET_FILE:brevon_fake_launcher_library>")
endif()
