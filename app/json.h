#pragma once

#include "app/result.h"

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace Brevon {

// Keys keep the order they were written in; every JSON value in the program uses this type.
using Json = nlohmann::ordered_json;

// Parses exactly one JSON value with only white space around it. A repeated key in any object fails with
// "duplicate field `<key>`". Never throws. Linear in the input size.
[[nodiscard]] Result<Json> parse_json(std::string_view text);

// Serialises a value compactly; invalid UTF-8 in strings is replaced, so this never throws.
[[nodiscard]] std::string to_json_text(const Json& value);

// The value as a JSON string literal, with its quotes: the one way text enters a script.
[[nodiscard]] std::string json_string_literal(std::string_view text);

} // namespace Brevon
