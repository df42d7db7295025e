#include "app/bridge_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string_view>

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

} // namespace
} // namespace Brevon
