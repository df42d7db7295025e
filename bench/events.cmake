# The event benchmark (bench/run_events.py): a bare WebKitGTK program that evaluates the dispatch script itself, and
# the same page listening through the whole program. Neither is installed.
add_executable(bare_events ${CMAKE_CURRENT_LIST_DIR}/bare_events.cpp)
target_link_libraries(bare_events PRIVATE PkgConfig::DEPS)
target_compile_definitions(bare_events PRIVATE BARE_EVENTS_DISPATCH_SCRIPT="${PROJECT_SOURCE_DIR}/scripts/event_init.js")

add_executable(brevon_event_probe ${CMAKE_CURRENT_LIST_DIR}/brevon_event_probe.cpp)
target_link_libraries(brevon_event_probe PRIVATE brevon_program brevon_bench_probe_support)
