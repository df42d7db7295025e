# The development host: the program's library and window with options that change the configuration (start URL,
# capabilities, family settings). Built with the tests; never installed.
add_executable(brevon-devhost ${CMAKE_CURRENT_LIST_DIR}/devhost.cpp)
target_link_libraries(brevon-devhost PRIVATE brevon_program)

# A bad option or file stops the host with exit status 2 and one line naming the file and the fault, before any
# window exists (so these need no display).
set(devhost_data ${CMAKE_CURRENT_BINARY_DIR}/devhost_data)
file(WRITE ${devhost_data}/unknown_permission.json
    [=[[{"identifier": "a", "windows": ["main"], "permissions": ["shell:allow-fly"]}]]=])
file(WRITE ${devhost_data}/bad_pattern.json
    [=[[{"identifier": "b", "remote": {"urls": ["https://x.test/(a)"]}, "permissions": ["shell:default"]}]]=])
file(WRITE ${devhost_data}/not_an_array.json [=[{"identifier": "a"}]=])
file(WRITE ${devhost_data}/duplicate_key.json [=[{"shell": {}, "shell": {}}]=])
file(WRITE ${devhost_data}/plugins_array.json [=[[]]=])
file(WRITE ${devhost_data}/good.json
    [=[[{"identifier": "ok", "windows": ["main"], "permissions": ["core:default", "shell:allow-open"]}]]=])

function(brevon_add_devhost_test name status expected)
    add_test(NAME devhost.${name}
        COMMAND sh -c [=[out=$("$0" "$@" 2>&1); rc=$?; [ "$rc" = "$STATUS" ] && [ "$out" = "$EXPECTED" ] || { printf 'exit %s: %s\n' "$rc" "$out"; exit 1; }]=]
            $<TARGET_FILE:brevon-devhost> ${ARGN})
    set_tests_properties(devhost.${name} PROPERTIES
        ENVIRONMENT "STATUS=${status};EXPECTED=${expected}" LABELS unit TIMEOUT 10)
endfunction()

brevon_add_devhost_test(UnknownPermission 2
    "brevon-devhost: ${devhost_data}/unknown_permission.json: capability `a`: unknown permission `shell:allow-fly`"
    --capabilities ${devhost_data}/unknown_permission.json)
brevon_add_devhost_test(BadUrlPattern 2
    "brevon-devhost: ${devhost_data}/bad_pattern.json: capability `b`: invalid URL pattern `https://x.test/(a)`: regular expression groups are not supported (position 15)"
    --capabilities=${devhost_data}/bad_pattern.json)
brevon_add_devhost_test(CapabilitiesNotAnArray 2
    "brevon-devhost: ${devhost_data}/not_an_array.json: expected a JSON array of capabilities"
    --capabilities ${devhost_data}/not_an_array.json)
brevon_add_devhost_test(MissingFile 2
    "brevon-devhost: ${devhost_data}/missing.json: No such file or directory"
    --url https://127.0.0.1:1/ --capabilities ${devhost_data}/missing.json)
brevon_add_devhost_test(DirectoryAsFile 2
    "brevon-devhost: ${devhost_data}: Is a directory"
    --capabilities ${devhost_data})
brevon_add_devhost_test(DuplicateKey 2
    "brevon-devhost: ${devhost_data}/duplicate_key.json: not valid JSON: duplicate field `shell`"
    --capabilities ${devhost_data}/good.json --plugins ${devhost_data}/duplicate_key.json)
brevon_add_devhost_test(PluginsNotAnObject 2
    "brevon-devhost: ${devhost_data}/plugins_array.json: expected a JSON object of per-family settings"
    --plugins ${devhost_data}/plugins_array.json)
brevon_add_devhost_test(UnknownOption 2 "brevon-devhost: --capability: unknown option (see --help)"
    --capability ${devhost_data}/good.json)
brevon_add_devhost_test(MissingValue 2 "brevon-devhost: --plugins: needs a value (see --help)"
    --capabilities ${devhost_data}/good.json --plugins)
