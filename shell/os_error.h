#pragma once

#include <string>

namespace Brevon {

// An operating-system error as pages see it: "<description> (os error <number>)".
[[nodiscard]] std::string os_error_text(int error_number);

} // namespace Brevon
