# The stand-in desktop settings portal used by the theme tests.
add_executable(brevon_fake_settings_portal ${CMAKE_CURRENT_LIST_DIR}/fake_settings_portal.cpp)
target_link_libraries(brevon_fake_settings_portal PRIVATE PkgConfig::DEPS)

if(TARGET brevon_gui_tests)
    add_dependencies(brevon_gui_tests brevon_fake_settings_portal)
    target_compile_definitions(brevon_gui_tests PRIVATE
        BREVON_FAKE_SETTINGS_PORTAL="$<TARGET_FILE:brevon_fake_settings_portal>")
endif()

# FIXME: a stand-alone build of the window units and their tests, for use while the libraries below them do not build;
# not registered with CTest. Remove once brevon_window_tests and brevon_gui_tests build.
option(BREVON_WINDOW_PRIVATE_TESTS "Build the window tests without brevon_app" OFF)
if(BREVON_WINDOW_PRIVATE_TESTS)
    set(window_units pixels placement resize_edge theme launcher_entry main_window)
    set(window_unit_sources ${PROJECT_SOURCE_DIR}/app/main_thread.cpp)
    set(window_unit_tests)
    foreach(unit IN LISTS window_units)
        list(APPEND window_unit_sources ${PROJECT_SOURCE_DIR}/window/${unit}.cpp)
        if(EXISTS ${PROJECT_SOURCE_DIR}/window/${unit}_test.cpp)
            list(APPEND window_unit_tests ${PROJECT_SOURCE_DIR}/window/${unit}_test.cpp)
        endif()
    endforeach()
    add_library(brevon_window_private STATIC ${window_unit_sources})
    target_include_directories(brevon_window_private PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/app/generated)
    target_link_libraries(brevon_window_private PUBLIC PkgConfig::DEPS nlohmann_json::nlohmann_json Threads::Threads
        ${CMAKE_DL_LIBS})

    add_executable(brevon_window_private_unit_tests ${window_unit_tests})
    target_link_libraries(brevon_window_private_unit_tests PRIVATE brevon_window_private GTest::gtest_main)

    add_executable(brevon_window_private_gui_tests ${CMAKE_CURRENT_LIST_DIR}/gui_test_main.cpp
        ${CMAKE_CURRENT_LIST_DIR}/test_support.cpp ${CMAKE_CURRENT_LIST_DIR}/main_window_test.cpp
        ${CMAKE_CURRENT_LIST_DIR}/theme_test.cpp)
    target_link_libraries(brevon_window_private_gui_tests PRIVATE brevon_window_private GTest::gtest)
    target_compile_definitions(brevon_window_private_gui_tests PRIVATE
        BREVON_BINARY_DIR="${PROJECT_BINARY_DIR}" BREVON_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        BREVON_FAKE_SETTINGS_PORTAL="$<TARGET_FILE:brevon_fake_settings_portal>")
    add_dependencies(brevon_window_private_gui_tests brevon_fake_settings_portal)
endif()
