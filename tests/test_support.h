#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace Brevon::Test {

// Spins the default main context until the condition holds or the time runs out; true when it held.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Paths of the build and source trees.
std::string binary_dir();
std::string source_dir();

} // namespace Brevon::Test
