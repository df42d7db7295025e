# The process benchmark (bench/run_process.py): a bare program that reads a child and evaluates one script per line,
# and the same page through the whole program's process commands. Neither is installed.
add_executable(bare_process ${CMAKE_CURRENT_LIST_DIR}/bare_process.cpp)
target_link_libraries(bare_process PRIVATE PkgConfig::DEPS Threads::Threads)

add_executable(brevon_process_probe ${CMAKE_CURRENT_LIST_DIR}/brevon_process_probe.cpp)
target_link_libraries(brevon_process_probe PRIVATE brevon_program brevon_shell brevon_bench_probe_support)
