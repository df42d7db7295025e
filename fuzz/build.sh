#!/bin/sh
# Builds every libFuzzer target (fuzz/*_fuzzer.cpp) with clang, AddressSanitizer and UndefinedBehaviorSanitizer:
#
#   sh fuzz/build.sh [output-dir]        (default output: build-fuzz/ in the source tree)
#
# Then run, for example:
#   build-fuzz/ipc_request_fuzzer -max_total_time=600 build-fuzz/corpus/ipc_request fuzz/corpus/ipc_request
#   build-fuzz/json_fuzzer -max_total_time=900 -jobs=2 build-fuzz/corpus/json fuzz/corpus/json
#     (the JSON reader against its strict reader: same result, same value, same text)
# (the first directory collects new inputs; the seed directories in fuzz/corpus stay as they are). .ci/fuzz builds
# and runs them all. EXTRA_CXXFLAGS is added to every compile.
set -eu

source_dir=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-"$source_dir/build-fuzz"}
mkdir -p "$out/objects"

# clang 14 cannot compile libstdc++ 12's <expected>; fuzz/compat holds a stand-in used only here.
cxxflags="-std=c++2b -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined
    -fno-sanitize-recover=undefined -isystem $source_dir/fuzz/compat -I$source_dir ${EXTRA_CXXFLAGS:-}"
libraries="$(pkg-config --libs glib-2.0 re2 simdjson)"
# The readers under test and what they use; every target links them all, so a new target needs no edit here as long
# as it tests code from this list.
common="bridge/ipc_request.cpp bridge/ipc_message.cpp bridge/reply_script.cpp bridge/fuzz_entries.cpp
    bridge/url_pattern.cpp app/json.cpp app/json_reader.cpp app/percent_decoding.cpp app/command_family.cpp app/window_settings.cpp"

objects=""
for source in $common; do
    object="$out/objects/$(echo "$source" | tr / _).o"
    # shellcheck disable=SC2086
    clang++ $cxxflags $(pkg-config --cflags glib-2.0 re2 simdjson) -c -o "$object" "$source_dir/$source"
    objects="$objects $object"
done

for target_source in "$source_dir"/fuzz/*_fuzzer.cpp; do
    target=$(basename "$target_source" .cpp)
    # shellcheck disable=SC2086
    clang++ $cxxflags -fsanitize=fuzzer $(pkg-config --cflags glib-2.0) -o "$out/$target" "$target_source" \
        $objects $libraries
    echo "built $out/$target"
done
