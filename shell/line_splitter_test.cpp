#include "shell/line_splitter.h"

#include <gtest/gtest.h>

#include <vector>

namespace Brevon {
namespace {

std::vector<std::string> split(const std::vector<std::string>& reads)
{
    LineSplitter splitter;
    std::vector<std::string> lines;
    for (auto const& read : reads) {
        splitter.push(read);
        while (auto line = splitter.next_line())
            lines.push_back(std::move(*line));
    }
    if (auto rest = splitter.finish())
        lines.push_back(std::move(*rest));
    return lines;
}

TEST(LineSplitter, CutsOnTheRawTerminatorsAsTheyArrive)
{
    struct Case {
        std::vector<std::string> reads;
        std::vector<std::string> lines;
    };
    Case const cases[] = {
        { { "a\r\nb" }, { "a\r\n", "b" } },
        { { "a\rb" }, { "a\r", "b" } },
        // A line feed anywhere in the data at hand wins over an earlier carriage return.
        { { "x\ry\n" }, { "x\ry\n" } },
        // Split over two reads, the carriage return is cut before the line feed arrives.
        { { "x\r", "y\n" }, { "x\r", "y\n" } },
        { { "one\ntwo\nthree\n" }, { "one\n", "two\n", "three\n" } },
        { { "par", "tial", " line\n", "end" }, { "partial line\n", "end" } },
        { { "\n\n" }, { "\n", "\n" } },
        { { "" }, {} },
        { { "done\n" }, { "done\n" } },
        // Bytes that are not UTF-8 are cut like any others.
        { { "\xFF\xFE\n\x80" }, { "\xFF\xFE\n", "\x80" } },
        // UTF-16 text is cut on the byte 0x0A, whatever the code unit.
        { { std::string("a\0\n\0b\0", 6) }, { std::string("a\0\n", 3), std::string("\0b\0", 3) } },
    };
    for (auto const& test : cases)
        EXPECT_EQ(split(test.reads), test.lines) << testing::PrintToString(test.reads);
}

} // namespace
} // namespace Brevon
