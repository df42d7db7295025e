# The start-up and memory benchmark (bench/run_startup.py): a bare web view program and the same measurement through
# the whole program. Neither is installed.
add_executable(bare_webview ${CMAKE_CURRENT_LIST_DIR}/bare_webview.cpp)
target_link_libraries(bare_webview PRIVATE PkgConfig::DEPS)

add_executable(brevon_startup_probe ${CMAKE_CURRENT_LIST_DIR}/brevon_startup_probe.cpp)
target_link_libraries(brevon_startup_probe PRIVATE brevon_program brevon_bench_probe_support)
