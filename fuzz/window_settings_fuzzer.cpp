// libFuzzer target: one window entry as a page would send it, JSON text read through the window-description reader.
// Aborts when the reader is not a function of its input (the same value read twice gives different settings) or
// fails without saying why.
#include "app/json.h"
#include "app/window_settings.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto value = Brevon::parse_json(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!value)
        return 0;
    auto settings = Brevon::read_window_settings(*value);
    auto again = Brevon::read_window_settings(*value);
    if (settings.has_value() != again.has_value())
        abort();
    if (!settings) {
        if (settings.error().message.empty() || settings.error().message != again.error().message)
            abort();
        return 0;
    }
    if (!(*settings == *again))
        abort();
    return 0;
}
