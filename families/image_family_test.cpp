/*
 * Drives the image family through its command handler as a page would, with JSON or raw-byte
 * payloads, and checks the answers. `call` wraps a JSON payload in a request; `deliver` hands it
 * over, catches the reply and parses its body. The image and resources families share one set of
 * tables, so an image made by the first can be closed by the second. The PNG data is made in
 * memory, including a copy whose header lies about its size.
 */
#include "app/main_thread.h"
#include "families/image_family.h"
#include "families/resources_family.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace Brevon {
namespace {

// A file in the tests' temporary directory, removed when the test ends, however it ends.
struct TemporaryFile {
    explicit TemporaryFile(std::string name)
        : path(testing::TempDir() + name)
    {
    }
    // The overload with an error code does not throw, which matters in a destructor; a file that
    // was never written is simply not there to remove.
    ~TemporaryFile()
    {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    std::string const path;
};

// `value` is the parsed body: the result when `ok` is true, the error text as a JSON string
// otherwise.
struct Reply {
    bool ok { false };
    Json value;
};

class ImageFamily : public testing::Test {
protected:
    // The handlers run on the test's own thread, so it is declared the main one.
    void SetUp() override { mark_main_thread(); }

    Reply call(const CommandFamily& family, std::string_view command, Json payload, std::string webview = "main")
    {
        BridgeRequest request;
        request.webview_label = std::move(webview);
        request.payload.json = std::move(payload);
        return deliver(family, command, std::move(request));
    }

    // Relies on the handler answering before it returns: the responder writes into the local
    // `reply` by reference, and a later answer would find it gone.
    Reply deliver(const CommandFamily& family, std::string_view command, BridgeRequest request)
    {
        std::optional<BridgeReply> reply;
        family.handler(command, std::move(request), Responder([&](BridgeReply r) { reply = std::move(r); }));
        EXPECT_TRUE(reply);
        if (!reply)
            return {};
        auto value = parse_json(reply->body);
        EXPECT_TRUE(value) << reply->body;
        return { reply->outcome == BridgeReply::Outcome::Ok, value ? *value : Json() };
    }

    std::shared_ptr<ResourceTables> m_tables = std::make_shared<ResourceTables>();
    CommandFamily m_image = make_image_family(m_tables);
    CommandFamily m_resources = make_resources_family(m_tables);
};

TEST_F(ImageFamily, KeepsRawPixelsUntilClosed)
{
    // Three refusals in turn: 5 bytes leave a remainder of 1, 4 bytes make 1 pixel where 2 × 1
    // needs 2, and 256 does not fit in a byte.
    auto bad = call(m_image, "new", { { "rgba", { 1, 2, 3, 4, 5 } }, { "width", 1 }, { "height", 1 } });
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.value,
        "The length of the `rgba` argument (5) isn't divisible by 4, making it impossible to "
        "interpret as 32bpp RGBA pixels.");
    auto wrong_size = call(m_image, "new", { { "rgba", { 1, 2, 3, 4 } }, { "width", 2 }, { "height", 1 } });
    EXPECT_FALSE(wrong_size.ok);
    auto not_bytes = call(m_image, "new", { { "rgba", { 1, 2, 3, 256 } }, { "width", 1 }, { "height", 1 } });
    EXPECT_FALSE(not_bytes.ok);
    EXPECT_TRUE(not_bytes.value.get<std::string>().starts_with("invalid args `rgba` for command `new`: "))
        << not_bytes.value;
    // None of the refused calls left an entry behind.
    EXPECT_EQ(m_tables->size("main"), 0u);

    Json const pixels = { 255, 0, 0, 255, 0, 255, 0, 128 };
    auto made = call(m_image, "new", { { "rgba", pixels }, { "width", 2 }, { "height", 1 } });
    ASSERT_TRUE(made.ok) << made.value;
    ASSERT_TRUE(made.value.is_number_unsigned());
    auto const rid = made.value.get<uint32_t>();
    // An empty image is accepted: 0 bytes are 0 pixels, which matches 0 × 0. It must get an id of
    // its own.
    auto second = call(m_image, "new", { { "rgba", Json::array() }, { "width", 0 }, { "height", 0 } });
    ASSERT_TRUE(second.ok);
    EXPECT_NE(second.value, made.value);

    EXPECT_EQ(call(m_image, "rgba", { { "rid", rid } }).value, pixels);
    EXPECT_EQ(call(m_image, "size", { { "rid", rid } }).value, Json({ { "width", 2 }, { "height", 1 } }));

    // Another web view's table does not hold it.
    auto elsewhere = call(m_image, "rgba", { { "rid", rid } }, "other");
    EXPECT_FALSE(elsewhere.ok);
    EXPECT_EQ(elsewhere.value, "The resource id " + std::to_string(rid) + " is invalid.");
    EXPECT_FALSE(call(m_resources, "close", { { "rid", rid } }, "other").ok);

    auto closed = call(m_resources, "close", { { "rid", rid } });
    EXPECT_TRUE(closed.ok);
    EXPECT_EQ(closed.value, nullptr);
    std::string const invalid = "The resource id " + std::to_string(rid) + " is invalid.";
    for (auto const* command : { "rgba", "size" }) {
        auto after = call(m_image, command, { { "rid", rid } });
        EXPECT_FALSE(after.ok) << command;
        EXPECT_EQ(after.value, invalid) << command;
    }
    auto again = call(m_resources, "close", { { "rid", rid } });
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.value, invalid);
    // A negative id is refused as well, and closing the first image has left the second one in
    // place.
    EXPECT_EQ(call(m_resources, "close", { { "rid", -1 } }).ok, false);
    EXPECT_EQ(call(m_image, "size", { { "rid", second.value } }).value, Json({ { "width", 0 }, { "height", 0 } }));
}

TEST_F(ImageFamily, DecodesEncodedImagesFromBytesAndFiles)
{
    // A 2 × 2 PNG without alpha, made here; decoding gives opaque RGBA.
    GObjectPtr<GdkPixbuf> source = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 2, 2));
    auto* pixels = gdk_pixbuf_get_pixels(source.get());
    auto const stride = gdk_pixbuf_get_rowstride(source.get());
    uint8_t const colours[4][3] = { { 10, 20, 30 }, { 40, 50, 60 }, { 70, 80, 90 }, { 100, 110, 120 } };
    // Pixel `i` sits in row `i / 2`, column `i % 2`, so pixel 3 goes to `stride + 3`. Rows are
    // placed by stride because their 6 bytes of colour may be followed by padding.
    for (int i = 0; i < 4; ++i)
        std::copy_n(colours[i], 3, pixels + (i / 2) * stride + (i % 2) * 3);
    gchar* buffer = nullptr;
    gsize length = 0;
    ASSERT_TRUE(gdk_pixbuf_save_to_buffer(source.get(), &buffer, &length, "png", nullptr, nullptr));
    std::vector<uint8_t> png(buffer, buffer + length);
    g_free(buffer);
    Json const expected = { 10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255, 100, 110, 120, 255 };

    auto listed = call(m_image, "from_bytes", { { "bytes", png } });
    ASSERT_TRUE(listed.ok) << listed.value;
    EXPECT_EQ(call(m_image, "rgba", { { "rid", listed.value } }).value, expected);

    // The same bytes as a raw body take the branch that does not look for a `bytes` key.
    BridgeRequest raw;
    raw.webview_label = "main";
    raw.payload.is_bytes = true;
    raw.payload.bytes.append(std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
    auto from_raw = deliver(m_image, "from_bytes", std::move(raw));
    ASSERT_TRUE(from_raw.ok) << from_raw.value;
    EXPECT_EQ(call(m_image, "size", { { "rid", from_raw.value } }).value, Json({ { "width", 2 }, { "height", 2 } }));

    auto garbage = call(m_image, "from_bytes", { { "bytes", { 1, 2, 3 } } });
    EXPECT_FALSE(garbage.ok);
    EXPECT_TRUE(garbage.value.get<std::string>().starts_with("failed to decode the image")) << garbage.value;

    // The same PNG claiming to be 100000 × 100000 pixels is refused before anything that large is allocated.
    auto huge = png;
    // Writes a 32-bit number with the highest byte first, as PNG stores it: 100000 becomes 0, 1,
    // 134, 160.
    auto const put = [&](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i)
            huge[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    };
    // Signature (8), IHDR length (4), "IHDR" (4), width, height, 5 more bytes, then the chunk's CRC over type and data.
    put(16, 100000);
    put(20, 100000);
    // The checksum has to match the changed header, or the decoder could reject the data for that
    // instead of for its size. It covers bytes 12 to 28: the 4 of the type and the 13 of the data.
    uint32_t crc = 0xffffffffu;
    for (size_t i = 12; i < 29; ++i) {
        crc ^= huge[i];
        // `0u - (crc & 1u)` is all ones when the low bit is set and 0 otherwise, so the constant
        // is mixed in only for a set bit.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    put(29, ~crc);
    auto too_large = call(m_image, "from_bytes", { { "bytes", huge } });
    EXPECT_FALSE(too_large.ok);
    EXPECT_EQ(too_large.value, "the image is too large (more than 8192 × 8192 pixels)");

    TemporaryFile const file("image_family_test.png");
    auto const& path = file.path;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the command reads the file.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    auto from_file = call(m_image, "from_path", { { "path", path } });
    ASSERT_TRUE(from_file.ok) << from_file.value;
    EXPECT_EQ(call(m_image, "rgba", { { "rid", from_file.value } }).value, expected);
    TemporaryFile const huge_file("image_family_test_huge.png");
    auto const& huge_path = huge_file.path;
    std::ofstream(huge_path, std::ios::binary)
        .write(reinterpret_cast<const char*>(huge.data()), std::streamsize(huge.size()));
    EXPECT_EQ(call(m_image, "from_path", { { "path", huge_path } }).value, too_large.value);
    auto missing = call(m_image, "from_path", { { "path", path + ".missing" } });
    EXPECT_FALSE(missing.ok);
    EXPECT_TRUE(missing.value.get<std::string>().starts_with("failed to load the image")) << missing.value;
}

} // namespace
} // namespace Brevon
