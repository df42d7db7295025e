# End-to-end tests: the real programs, started as processes under the test's X display.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
file(GLOB e2e_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/e2e_*.cpp)
add_executable(brevon_e2e_tests ${e2e_sources})
target_include_directories(brevon_e2e_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(brevon_e2e_tests PRIVATE GTest::gtest_main PkgConfig::X11 nlohmann_json::nlohmann_json Threads::Threads)
target_compile_definitions(brevon_e2e_tests PRIVATE
    BREVON_PROGRAM="$<TARGET_FILE:brevon-ai>"
    BREVON_DEVHOST="$<TARGET_FILE:brevon-devhost>"
    BREVON_APP_IDENTIFIER_FOR_TESTS="${BREVON_APP_IDENTIFIER}"
    BREVON_DESKTOP_ENTRY_FOR_TESTS="${BREVON_DESKTOP_ENTRY}")
add_dependencies(brevon_e2e_tests brevon-ai brevon-devhost)
if(BREVON_PRECOMPILE_HEADERS)
    target_precompile_headers(brevon_e2e_tests PRIVATE <string> <vector> <nlohmann/json.hpp> <gtest/gtest.h>)
endif()
# Driver sessions running at the same time can interfere: the driver picks the program's inspector port as one that is
# free, releases it and lets the program bind it, and another process can take it in between ("Failed to start remote
# inspector server ... Address already in use"; the session then never starts, or reaches another program). These
# tests take turns; CI also runs them in a network namespace of their own (.ci/private-network).
gtest_discover_tests(brevon_e2e_tests PROPERTIES LABELS gui TIMEOUT 120 RESOURCE_LOCK webdriver DISCOVERY_TIMEOUT 30)
