/*
 * Waits for a condition by running the default GLib main context on the calling thread between
 * checks, and supplies two directory constants.
 */
#include "tests/test_support.h"

#include <glib.h>

namespace Brevon::Test {

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        // Tested after the condition, so even a zero timeout evaluates it once.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // Wake at least every 10 ms so that conditions fed by other threads are seen.
        auto* context = g_main_context_default();
        // Pending work makes the blocking iteration below return without a timer.
        if (!g_main_context_pending(context)) {
            auto* source = g_timeout_source_new(10);
            g_source_set_callback(source, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
            g_source_attach(source, context);
            // The context keeps its own reference until the callback removes the source.
            g_source_unref(source);
        }
        g_main_context_iteration(context, TRUE);
    }
    return true;
}

std::string binary_dir()
{
    return BREVON_BINARY_DIR;
}

std::string source_dir()
{
    return BREVON_SOURCE_DIR;
}

} // namespace Brevon::Test
