#include "bridge/channels.h"
#include "bridge/reply_script.h"

#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace Brevon {
namespace {

    struct CapturedReply {
        std::optional<BridgeReply> reply;
        Responder responder()
        {
            return Responder([this](BridgeReply answer) { reply = std::move(answer); });
        }
    };

    BridgeReply fetch(
        const CommandFamily& family, std::optional<std::string> channel_id, std::string_view command = "fetch")
    {
        BridgeRequest request;
        request.command = "plugin:__NATIVE_CHANNEL__|" + std::string(command);
        if (channel_id)
            request.headers["native-channel-id"] = *channel_id;
        CapturedReply captured;
        family.handler(command, std::move(request), captured.responder());
        EXPECT_TRUE(captured.reply.has_value());
        return captured.reply.value_or(BridgeReply {});
    }

    class ChannelTest : public testing::Test {
    protected:
        Channel channel(uint32_t id, Channel::Kind kind)
        {
            return Channel(id, kind, m_queue, [this](std::string script) { m_scripts.push_back(std::move(script)); });
        }

        std::shared_ptr<ChannelQueue> m_queue = std::make_shared<ChannelQueue>();
        std::vector<std::string> m_scripts;
    };

    TEST_F(ChannelTest, EvaluatesJsonUpTo8191BytesAndQueuesLarger)
    {
        auto reply = channel(4, Channel::Kind::Reply);
        auto const small = "[\"" + std::string(8191 - 4, 'x') + "\"]";
        ASSERT_EQ(small.size(), 8191u);
        reply.send_json(small);
        ASSERT_EQ(m_scripts.size(), 1u);
        EXPECT_EQ(m_scripts[0], channel_json_script(4, small, std::nullopt));
        EXPECT_EQ(m_queue->size(), 0u);

        auto const large = "[\"" + std::string(8192 - 4, 'x') + "\"]";
        reply.send_json(large);
        ASSERT_EQ(m_scripts.size(), 2u);
        EXPECT_EQ(m_scripts[1], channel_fetch_script(4, 0, std::nullopt));
        auto stored = m_queue->take(0);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->kind, BridgeReply::Body::JsonText);
        EXPECT_EQ(stored->body, large);
    }

    TEST_F(ChannelTest, EvaluatesBytesUpTo1023AndQueuesLarger)
    {
        auto reply = channel(4, Channel::Kind::Reply);
        reply.send_bytes(std::string(1023, '\x01'));
        ASSERT_EQ(m_scripts.size(), 1u);
        EXPECT_EQ(m_scripts[0], channel_bytes_script(4, std::string(1023, '\x01'), std::nullopt));

        reply.send_bytes(std::string(1024, '\x02'));
        ASSERT_EQ(m_scripts.size(), 2u);
        EXPECT_EQ(m_scripts[1], channel_fetch_script(4, 0, std::nullopt));
        auto stored = m_queue->take(0);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->kind, BridgeReply::Body::RawBytes);
        EXPECT_EQ(stored->body, std::string(1024, '\x02'));
    }

    TEST_F(ChannelTest, NumbersPageChannelMessagesAcrossCopies)
    {
        auto page = channel(8, Channel::Kind::PageCreated);
        auto copy = page;
        page.send_json("1");
        copy.send_bytes("\x05");
        page.send_json(std::string(9000, '2'));
        ASSERT_EQ(m_scripts.size(), 3u);
        EXPECT_EQ(m_scripts[0], "window.__NATIVE_INTERNALS__.runCallback(8, { message: 1, index: 0 })");
        EXPECT_EQ(m_scripts[1], channel_bytes_script(8, "\x05", 1));
        EXPECT_EQ(m_scripts[2], channel_fetch_script(8, 0, 2));
    }

    TEST(ChannelQueue, CountsDataIdsFromZeroAndHandsEachEntryOutOnce)
    {
        ChannelQueue queue;
        EXPECT_EQ(queue.store({ BridgeReply::Body::JsonText, "1" }), 0u);
        EXPECT_EQ(queue.store({ BridgeReply::Body::RawBytes, "2" }), 1u);
        EXPECT_EQ(queue.size(), 2u);
        auto second = queue.take(1);
        ASSERT_TRUE(second);
        EXPECT_EQ(second->body, "2");
        EXPECT_FALSE(queue.take(1));
        EXPECT_EQ(queue.size(), 1u);
    }

    TEST(ChannelFamily, HandsQueuedDataBackOnceByItsId)
    {
        auto queue = std::make_shared<ChannelQueue>();
        auto const family = make_channel_family(queue);
        EXPECT_EQ(family.name, "__NATIVE_CHANNEL__");
        auto const json_id = queue->store({ BridgeReply::Body::JsonText, R"({"big":true})" });
        auto const bytes_id = queue->store({ BridgeReply::Body::RawBytes, std::string("\x00\xFF", 2) });

        auto json = fetch(family, std::to_string(json_id));
        EXPECT_EQ(json.outcome, BridgeReply::Outcome::Ok);
        EXPECT_EQ(json.body_kind, BridgeReply::Body::JsonText);
        EXPECT_EQ(json.body, R"({"big":true})");

        auto bytes = fetch(family, "+" + std::to_string(bytes_id));
        EXPECT_EQ(bytes.outcome, BridgeReply::Outcome::Ok);
        EXPECT_EQ(bytes.body_kind, BridgeReply::Body::RawBytes);
        EXPECT_EQ(bytes.body, std::string("\x00\xFF", 2));

        auto again = fetch(family, std::to_string(json_id));
        EXPECT_EQ(again.outcome, BridgeReply::Outcome::Error);
        EXPECT_EQ(again.body, R"("data not found")");
    }

    TEST(ChannelFamily, RefusesFetchesWithoutAUsableId)
    {
        auto queue = std::make_shared<ChannelQueue>();
        auto const family = make_channel_family(queue);
        (void)queue->store({ BridgeReply::Body::JsonText, "1" });
        for (std::optional<std::string> id : { std::optional<std::string>(), std::optional<std::string>(""),
                 std::optional<std::string>("-0"), std::optional<std::string>("zero"),
                 std::optional<std::string>("4294967296"), std::optional<std::string>("0\xC3\xA9") }) {
            SCOPED_TRACE(id.value_or("<absent>"));
            auto reply = fetch(family, id);
            EXPECT_EQ(reply.outcome, BridgeReply::Outcome::Error);
            EXPECT_EQ(reply.body, R"("missing channel id header")");
        }
        EXPECT_EQ(queue->size(), 1u);

        auto unknown = fetch(family, "0", "push");
        EXPECT_EQ(unknown.body, R"("Command push not found")");
    }

} // namespace
} // namespace Brevon
