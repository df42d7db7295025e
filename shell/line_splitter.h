#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Brevon {

// Cuts a byte stream into lines on the raw bytes, before any decoding. A line ends just after the first line feed
// of the data at hand; when there is none, just after its first carriage return; otherwise the data waits for more.
// So "a\r\nb" gives "a\r\n" and "b", "a\rb" gives "a\r" and "b", "x\ry\n" gives one line. One reader's state.
class LineSplitter {
public:
    // Adds the bytes of one read.
    void push(std::string_view bytes);
    // The next complete line, terminator included, or nothing when the data at hand holds no terminator.
    [[nodiscard]] std::optional<std::string> next_line();
    // At end of input: the pending partial line, or nothing when none is left.
    [[nodiscard]] std::optional<std::string> finish();

private:
    std::string m_pending;
    size_t m_start { 0 };
};

} // namespace Brevon
