// libFuzzer target: one framed custom-scheme request per input (see bridge/fuzz_entries.h for the framing).
#include "bridge/fuzz_entries.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Brevon::run_ipc_request_input(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
