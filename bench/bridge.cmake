# The bridge transport benchmark (bench/run_bridge.py): a bare custom scheme and message handler, and the same page
# calls through the whole program. Neither is installed.
add_executable(bare_bridge ${CMAKE_CURRENT_LIST_DIR}/bare_bridge.cpp)
target_link_libraries(bare_bridge PRIVATE PkgConfig::DEPS)

add_executable(brevon_bridge_probe ${CMAKE_CURRENT_LIST_DIR}/brevon_bridge_probe.cpp)
target_link_libraries(brevon_bridge_probe PRIVATE brevon_program brevon_bench_probe_support)
