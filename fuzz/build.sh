#!/bin/sh
# Builds the bridge's libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer:
#
#   sh fuzz/build.sh [output-dir]        (default output: build-fuzz/ in the source tree)
#
# Then run, for example:
#   build-fuzz/ipc_request_fuzzer -max_total_time=600 build-fuzz/corpus/ipc_request fuzz/corpus/ipc_request
#   build-fuzz/ipc_message_fuzzer -max_total_time=600 build-fuzz/corpus/ipc_message fuzz/corpus/ipc_message
#   build-fuzz/json_fuzzer -max_total_time=900 -jobs=2 build-fuzz/corpus/json fuzz/corpus/json
#     (the JSON reader against its strict reader: same result, same value, same text)
# (the first directory collects new inputs; the seed directories in fuzz/corpus stay as they are).
# EXTRA_CXXFLAGS is added to every compile.
set -eu

source_dir=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-"$source_dir/build-fuzz"}
mkdir -p "$out/corpus/ipc_request" "$out/corpus/ipc_message" "$out/corpus/json"

# clang 14 cannot compile libstdc++ 12's <expected>; fuzz/compat holds a stand-in used only here.
cxxflags="-std=c++2b -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
    -fno-sanitize-recover=undefined -isystem $source_dir/fuzz/compat -I$source_dir ${EXTRA_CXXFLAGS:-}"
glib=$(pkg-config --cflags --libs glib-2.0 simdjson)
common="$source_dir/bridge/ipc_request.cpp $source_dir/bridge/ipc_message.cpp $source_dir/bridge/reply_script.cpp
    $source_dir/bridge/fuzz_entries.cpp $source_dir/app/json.cpp $source_dir/app/percent_decoding.cpp
    $source_dir/app/command_family.cpp"

for target in ipc_request ipc_message json; do
    # shellcheck disable=SC2086
    clang++ $cxxflags -o "$out/${target}_fuzzer" "$source_dir/fuzz/${target}_fuzzer.cpp" $common $glib
    echo "built $out/${target}_fuzzer"
done
