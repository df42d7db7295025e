// libFuzzer target: one text posted to the "ipc" script message handler per input.
#include "bridge/fuzz_entries.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Brevon::run_ipc_message_input(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
