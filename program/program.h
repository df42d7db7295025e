#pragma once

#include "app/app_config.h"
#include "app/command_family.h"
#include "app/result.h"

#include <functional>
#include <memory>
#include <vector>

namespace Brevon {

class EventChannel;

struct ProgramOptions {
    // Builds the configuration record on the configuration thread. The shipped program uses the compiled-in record;
    // the development host, tests and benchmarks build their own.
    std::function<Result<AppConfig>()> build_config = build_app_config;
    // Families registered after the core families: tests and benchmarks add their own commands.
    std::function<std::vector<CommandFamily>()> extra_families;
    // Told when a web view's page load finishes (benchmarks and tests wait for it).
    std::function<void(const std::string& label, const std::string& uri)> on_load_finished;
    // Given the program's event channel once it exists, before any window (benchmarks emit desktop-side events).
    std::function<void(std::shared_ptr<EventChannel>)> on_event_channel;
    // Told as start-up passes each of its steps (the start-up benchmark's timeline), on the main thread.
    std::function<void(const char* step)> on_startup_step;
};

// The whole life of the program, from process preparation to exit; returns the exit status.
[[nodiscard]] int run_program(const char* program_name, ProgramOptions options = {});

} // namespace Brevon
