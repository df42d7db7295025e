# The window-getter benchmark (bench/run_window.py): a window command's round trip through the worker pool and the
# main loop, against a small call answered on the main thread, in the same program and page. Not installed.
add_executable(brevon_window_probe ${CMAKE_CURRENT_LIST_DIR}/brevon_window_probe.cpp)
target_link_libraries(brevon_window_probe PRIVATE brevon_program brevon_bench_probe_support)
