/*
 * Checks that ByteBuffer keeps its bytes while it grows through spare() and commit(), and who
 * holds them after a copy, a move and a release.
 */
#include "app/byte_buffer.h"

#include <gtest/gtest.h>

namespace Brevon {
namespace {

TEST(ByteBuffer, GrowsByWritingIntoItsSpareRoom)
{
    ByteBuffer buffer;
    EXPECT_TRUE(buffer.empty());
    std::string expected;
    // Writes of every size, across many growths, keep every byte where it was written.
    for (size_t round = 0; round < 200; ++round) {
        size_t const wanted = 1 + round * 37 % 5000;
        // Asked for anew each round, as growth may move the block.
        char* room = buffer.spare(wanted);
        // Stays within the room asked for: a wanted of 1 gives 1, and 33 gives 17.
        size_t const written = wanted / 2 + 1;
        for (size_t i = 0; i < written; ++i)
            room[i] = static_cast<char>(round + i);
        buffer.commit(written);
        for (size_t i = 0; i < written; ++i)
            expected += static_cast<char>(round + i);
    }
    EXPECT_EQ(buffer.size(), expected.size());
    EXPECT_EQ(buffer.view(), expected);
}

TEST(ByteBuffer, CopiesMovesAndReleases)
{
    // The explicit length keeps the bytes from the embedded NUL onwards.
    ByteBuffer original(std::string_view("a\0b", 3));
    ByteBuffer copy = original;
    EXPECT_EQ(copy, std::string_view("a\0b", 3));
    ByteBuffer moved = std::move(original);
    EXPECT_EQ(moved.to_string(), std::string("a\0b", 3));
    EXPECT_TRUE(original.empty());
    char* block = moved.release();
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(std::string_view(block, 3), std::string_view("a\0b", 3));
    // release() gave up the block, so the test has to free it.
    std::free(block);
}

} // namespace
} // namespace Brevon
