/*
 * Checks the Z85 encoding, the shape of a finished bridge key and the reading of random bytes. The
 * read tests pass scripted_getrandom() to read_random_bytes() in place of the system call. play()
 * loads a list of answers into globals, the scripted function uses one per call, and the test then
 * looks at the bytes, the call count and the flags. Call play() before each scripted read, since
 * the globals outlive a test.
 */
#include "app/bridge_key.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <string_view>
#include <vector>

namespace Brevon {
namespace {

TEST(BridgeKey, EncodesTheZ85ReferenceVector)
{
    // The "HelloWorld" vector of the Z85 standard.
    std::array<uint8_t, 8> const bytes { 0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B };
    EXPECT_EQ(z85_encode(bytes), "HelloWorld");
}

TEST(BridgeKey, EncodesWordExtremes)
{
    // Z85 writes each 4-byte big-endian word as five base-85 digits. Zero gives 00000, and
    // 0xFFFFFFFF gives the digits 82, 23, 54, 12 and 0, which the alphabet maps to %nSc0.
    std::array<uint8_t, 8> const bytes { 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF };
    EXPECT_EQ(z85_encode(bytes), "00000%nSc0");
}

TEST(BridgeKey, IsTwentyZ85CharactersAndDiffersEachTime)
{
    constexpr std::string_view alphabet
        = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
    auto first = make_bridge_key();
    auto second = make_bridge_key();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->size(), BRIDGE_KEY_LENGTH);
    EXPECT_TRUE(std::ranges::all_of(*first, [&](char c) { return alphabet.find(c) != std::string_view::npos; }));
    EXPECT_NE(*first, *second);
}

// A getrandom() that answers from a script: a byte count (capped at the length asked for) or an errno value.
struct Answer {
    ssize_t bytes;
    int error { 0 };
};
std::vector<Answer> g_answers;
size_t g_calls = 0;
uint8_t g_next_byte = 0;
std::vector<unsigned> g_flags;

ssize_t scripted_getrandom(void* buffer, size_t length, unsigned flags)
{
    g_flags.push_back(flags);
    // Past the end of the script a call fills the whole request, so a surplus call shows up in
    // g_calls rather than as a failure.
    auto answer = g_calls < g_answers.size() ? g_answers[g_calls] : Answer { static_cast<ssize_t>(length) };
    ++g_calls;
    if (answer.error) {
        errno = answer.error;
        return -1;
    }
    auto count = std::min(static_cast<size_t>(answer.bytes), length);
    for (size_t i = 0; i < count; ++i)
        static_cast<uint8_t*>(buffer)[i] = g_next_byte++;
    return static_cast<ssize_t>(count);
}

void play(std::vector<Answer> answers)
{
    g_answers = std::move(answers);
    g_calls = 0;
    g_next_byte = 0;
    g_flags.clear();
}

TEST(BridgeKey, RetriesInterruptedAndShortReadsUntilSixteenBytes)
{
    // The counts 1, 3 and 5 leave 7 of the 16 bytes, and the last answer, 100, is cut to that
    // request. The two interruptions add calls but no bytes, which makes six calls.
    play({ { 1 }, { 3 }, { -1, EINTR }, { 0, EINTR }, { 5 }, { 100 } });
    std::array<uint8_t, 16> bytes {};
    ASSERT_TRUE(read_random_bytes(bytes, scripted_getrandom));
    std::array<uint8_t, 16> expected {};
    for (size_t i = 0; i < expected.size(); ++i)
        expected[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(bytes, expected) << "each read continues where the previous one stopped";
    EXPECT_EQ(g_calls, 6u);
    EXPECT_TRUE(std::ranges::all_of(g_flags, [](unsigned flags) { return flags == 0; })) << "no flags";
}

TEST(BridgeKey, FallsBackToTheRandomDeviceWhenGetrandomIsUnavailable)
{
    for (int error : { ENOSYS, EPERM }) {
        // Also after part of the buffer came from getrandom().
        for (ssize_t before : { 0, 7 }) {
            std::vector<Answer> answers;
            // Zero means no earlier read here; a scripted { 0 } would be a successful read of no
            // bytes, which is another case.
            if (before)
                answers.push_back({ before });
            answers.push_back({ -1, error });
            play(answers);
            std::array<uint8_t, 16> bytes {};
            auto read = read_random_bytes(bytes, scripted_getrandom);
            EXPECT_TRUE(read) << error << ": " << read.error().message;
            EXPECT_EQ(g_calls, answers.size()) << "getrandom() is not asked again after " << error;
        }
    }
    std::array<uint8_t, 16> bytes {};
    EXPECT_TRUE(read_random_bytes(bytes, nullptr)) << "a C library without getrandom()";
}

TEST(BridgeKey, OtherRandomSourceErrorsFail)
{
    // EIO ends the read at the second call, and the 4 bytes already delivered do not make it a
    // success.
    play({ { 4 }, { -1, EIO } });
    std::array<uint8_t, 16> bytes {};
    auto read = read_random_bytes(bytes, scripted_getrandom);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, std::string("failed to read random bytes: ") + strerror(EIO));
    EXPECT_EQ(g_calls, 2u);
}

} // namespace
} // namespace Brevon
