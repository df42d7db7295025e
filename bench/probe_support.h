#pragma once

#include "app/app_config.h"
#include "app/command_family.h"
#include "bench/own_peak.h"

#include <string>
#include <string_view>

namespace Brevon::Bench {

// Points the configured main window at the benchmark's page.
void point_main_window_at(AppConfig&, const std::string& url);

// Destroys every top-level window from an idle callback, which keeps the teardown out of the call that asked for
// it; the program then ends as after a user's close. Main thread.
void close_every_window();

// Answers the page's "report" call: prints `prefix` and the results as one JSON line on standard output, answers null
// and closes every window, so the program ends. Main thread.
void report_and_close(const Payload&, Responder, std::string_view prefix = {});

} // namespace Brevon::Bench
