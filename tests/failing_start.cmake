# Start-up failures: each prints its one message on standard error and exits with status 101.
add_executable(brevon_failing_start ${CMAKE_CURRENT_LIST_DIR}/failing_start.cpp)
target_link_libraries(brevon_failing_start PRIVATE brevon_program)

function(brevon_add_start_failure_test name expected program)
    add_test(NAME start_failure.${name}
        COMMAND sh -c [=[out=$("$0" "$@" 2>&1 >/dev/null); rc=$?; [ "$rc" = 101 ] && [ "$out" = "$EXPECTED" ] || { printf 'exit %s: %s\n' "$rc" "$out"; exit 1; }]=]
            ${program} ${ARGN})
    set_tests_properties(start_failure.${name} PROPERTIES
        ENVIRONMENT "EXPECTED=${expected};WEBKIT_DISABLE_DMABUF_RENDERER=1" LABELS gui TIMEOUT 60)
endfunction()

brevon_add_start_failure_test(ConfigurationBuild
    "building the configuration failed during creation: the record is broken" $<TARGET_FILE:brevon_failing_start> config)
brevon_add_start_failure_test(ReservedFamilyName "valid plugin: plugin name `core` is reserved"
    $<TARGET_FILE:brevon_failing_start> reserved)
brevon_add_start_failure_test(FamilySetup
    "error while running Brevon: failed to initialize plugin `broken`: no disk" $<TARGET_FILE:brevon_failing_start> setup)
brevon_add_start_failure_test(WindowCreation
    "Failed to setup app: could not create the browsing data directory /proc/brevon-cannot-create-this: No such file or directory"
    $<TARGET_FILE:brevon_failing_start> window)
# The shipped program, with no display to open.
brevon_add_start_failure_test(NoDisplay "Failed to initialize gtk backend!: Failed to initialize GTK"
    env -u DISPLAY -u WAYLAND_DISPLAY $<TARGET_FILE:brevon-ai>)

# Closing the last window ends the program with status 0, after the exit event has reached every family in registry
# order and standard output has been flushed.
add_test(NAME start_exit.ClosingTheLastWindow
    COMMAND sh -c [=[out=$("$0" exit "$1" 2>/dev/null); rc=$?; [ "$rc" = 0 ] && [ "$out" = "$EXPECTED" ] || { printf 'exit %s: %s\n' "$rc" "$out"; exit 1; }]=]
        $<TARGET_FILE:brevon_failing_start> ${CMAKE_CURRENT_BINARY_DIR}/start-exit-data)
set_tests_properties(start_exit.ClosingTheLastWindow PROPERTIES
    ENVIRONMENT "EXPECTED=setup first null\nsetup second null\nexit first\nexit second;WEBKIT_DISABLE_DMABUF_RENDERER=1"
    LABELS gui TIMEOUT 60)

# The development host's family settings reach the shell family's set-up, which refuses what it does not understand.
set(shell_settings_data ${CMAKE_CURRENT_BINARY_DIR}/shell_settings_data)
file(WRITE ${shell_settings_data}/open_number.json [=[{"shell": {"open": 5}}]=])
file(WRITE ${shell_settings_data}/unknown_key.json [=[{"shell": {"open": true, "scope": []}}]=])
file(WRITE ${shell_settings_data}/bad_regex.json [=[{"shell": {"open": "(a"}}]=])
brevon_add_start_failure_test(ShellOpenOfAnotherType
    "error while running Brevon: failed to initialize plugin `shell`: data did not match any variant of untagged enum OpenSetting"
    $<TARGET_FILE:brevon-devhost> --plugins ${shell_settings_data}/open_number.json)
brevon_add_start_failure_test(ShellUnknownKey
    "error while running Brevon: failed to initialize plugin `shell`: unknown field `scope`, expected `open`"
    $<TARGET_FILE:brevon-devhost> --plugins ${shell_settings_data}/unknown_key.json)
brevon_add_start_failure_test(ShellInvalidOpenPattern
    "error while running Brevon: failed to initialize plugin `shell`: invalid regex ^(a$: missing ): ^(a$"
    $<TARGET_FILE:brevon-devhost> --plugins ${shell_settings_data}/bad_regex.json)
