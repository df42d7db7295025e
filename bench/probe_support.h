#pragma once

#include "app/app_config.h"

#include <string>

namespace Brevon::Bench {

// Points the configured main window at the benchmark's page.
void point_main_window_at(AppConfig&, const std::string& url);

// Destroys every top-level window from an idle callback, which keeps the teardown out of the call that asked for
// it; the program then ends as after a user's close. Main thread.
void close_every_window();

} // namespace Brevon::Bench
