# A private build of the page script GUI tests, linked against only what they use, for runs while other parts of
# brevon_gui_tests are unfinished. Not registered with CTest: brevon_gui_tests runs the same tests.
add_executable(brevon_page_scripts_gui_tests
    ${PROJECT_SOURCE_DIR}/window/page_scripts.cpp ${PROJECT_SOURCE_DIR}/tests/page_scripts_test.cpp
    ${PROJECT_SOURCE_DIR}/tests/gui_test_main.cpp ${PROJECT_SOURCE_DIR}/tests/test_support.cpp)
target_link_libraries(brevon_page_scripts_gui_tests PRIVATE brevon_app GTest::gtest GTest::gmock)
target_compile_definitions(brevon_page_scripts_gui_tests PRIVATE
    BREVON_BINARY_DIR="${PROJECT_BINARY_DIR}" BREVON_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
