# End-to-end tests: the real programs, started as processes under the test's X display.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
add_executable(brevon_e2e_tests ${CMAKE_CURRENT_SOURCE_DIR}/e2e_program.cpp ${CMAKE_CURRENT_SOURCE_DIR}/e2e_devhost.cpp ${CMAKE_CURRENT_SOURCE_DIR}/e2e_bridge_limits.cpp ${CMAKE_CURRENT_SOURCE_DIR}/e2e_support.cpp)
target_include_directories(brevon_e2e_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(brevon_e2e_tests PRIVATE GTest::gtest_main PkgConfig::X11 nlohmann_json::nlohmann_json Threads::Threads)
target_compile_definitions(brevon_e2e_tests PRIVATE
    BREVON_PROGRAM="$<TARGET_FILE:brevon-ai>"
    BREVON_DEVHOST="$<TARGET_FILE:brevon-devhost>"
    BREVON_APP_IDENTIFIER_FOR_TESTS="${BREVON_APP_IDENTIFIER}")
add_dependencies(brevon_e2e_tests brevon-ai brevon-devhost)
# Driver sessions running at the same time were once seen to interfere (a session found none of the cookies its own
# program had just set); the ports involved are found free and then released before use, which can race. These
# tests take turns.
gtest_discover_tests(brevon_e2e_tests PROPERTIES LABELS gui TIMEOUT 120 RESOURCE_LOCK webdriver DISCOVERY_TIMEOUT 30)
