/*
 * Checks how channel bodies reach a page, with no web view involved. The Channel tests collect
 * scripts in a vector and compare them with what the script builders give for the same id, body
 * and index. The ChannelStream tests make the test thread the main thread and turn the default
 * GLib context there while a second thread sends. The scripts they gather are then run in a bare
 * JavaScriptCore context, which shows order, indexes and thrown errors as a page would see them.
 * The remaining tests store bodies in a ChannelQueue and take them back directly or through the
 * command family's handler.
 */
#include "bridge/channels.h"
#include "bridge/reply_script.h"

#include "app/glib_ptr.h"
#include "app/main_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <optional>
#include <thread>
#include <vector>

#include <jsc/jsc.h>

namespace Brevon {
namespace {

    // The responder writes through `this`, so the object must stay in place and outlive every
    // responder made from it.
    struct CapturedReply {
        std::optional<BridgeReply> reply;
        Responder responder()
        {
            return Responder([this](BridgeReply answer) { reply = std::move(answer); });
        }
    };

    // Calls the family's handler directly and relies on it answering before it returns, since the
    // captured reply is read straight afterwards. With no answer the expectation fails and a
    // default reply is returned, so the calling test can go on. A `channel_id` of nullopt leaves
    // the header out altogether, which differs from sending an empty one.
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
        // Channels made here share the fixture's queue and script list, and their callback holds
        // `this`, so they must not outlive the test. No `Run` is passed.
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
        // The four bytes taken off are the opening `["` and the closing `"]`, so 8187 letters make
        // a body of exactly 8191 bytes, the largest that still goes straight into a script.
        auto const small = "[\"" + std::string(8191 - 4, 'x') + "\"]";
        ASSERT_EQ(small.size(), 8191u);
        reply.send_json(small);
        ASSERT_EQ(m_scripts.size(), 1u);
        EXPECT_EQ(m_scripts[0], channel_json_script(4, small, std::nullopt));
        EXPECT_EQ(m_queue->size(), 0u);

        // One byte more, 8192 in total, is the smallest JSON body that goes to the queue.
        auto const large = "[\"" + std::string(8192 - 4, 'x') + "\"]";
        reply.send_json(large);
        ASSERT_EQ(m_scripts.size(), 2u);
        // The data id is 0 because the small body never entered the queue and so used up no id.
        // The index is nullopt because a reply channel sends bare values.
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

        // Raw bytes have a lower limit than JSON: 1023 are still written into the script and 1024
        // are queued.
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
        // 9000 bytes are over the JSON limit, so this body is queued. It still takes index 2 from
        // the counter shared with the copy, while its data id is 0 as the first entry in the
        // queue: the two numberings are independent.
        page.send_json(std::string(9000, '2'));
        ASSERT_EQ(m_scripts.size(), 3u);
        EXPECT_EQ(m_scripts[0], "window.__NATIVE_INTERNALS__.runCallback(8, { message: 1, index: 0 })");
        EXPECT_EQ(m_scripts[1], channel_bytes_script(8, "\x05", 1));
        EXPECT_EQ(m_scripts[2], channel_fetch_script(8, 0, 2));
    }

    // Runs the scripts a page would get, in a bare script context whose runCallback records each delivery as
    // [callback id, index, message.n], throws for every message whose n is a multiple of 7, and whose console.error
    // counts what was thrown.
    struct PageRecord {
        std::vector<std::array<int64_t, 3>> deliveries;
        int64_t errors { 0 };
    };

    // Uses a fresh context for each call, so records from different tests can't mix. The scripts
    // run in the order given, and the results are read back as JSON once all have run.
    PageRecord run_in_page(const std::vector<std::string>& scripts)
    {
        auto context = GObjectPtr<JSCContext>::adopt(jsc_context_new());
        auto const setup = std::string(R"(
            var window = this; var deliveries = []; var errors = 0;
            var console = { error: function () { errors++; } };
            window.__NATIVE_INTERNALS__ = { runCallback: function (id, value) {
                deliveries.push([id, value.index, value.message.n]);
                if (value.message.n % 7 == 0) throw new Error('listener failed');
            } };)");
        // The evaluation returns a reference that the caller owns. Adopting it into a temporary
        // releases it at once, as the result itself is not needed.
        GObjectPtr<JSCValue>::adopt(jsc_context_evaluate(context.get(), setup.data(), static_cast<gssize>(setup.size())));
        for (auto const& script : scripts)
            GObjectPtr<JSCValue>::adopt(jsc_context_evaluate(context.get(), script.data(), static_cast<gssize>(script.size())));
        auto const read = [&](const char* expression) {
            // A length of -1 tells JavaScriptCore that the expression ends at its NUL. The JSON
            // text it returns afterwards is newly allocated, hence the owning pointer.
            auto value = GObjectPtr<JSCValue>::adopt(jsc_context_evaluate(context.get(), expression, -1));
            GUniquePtr<char> json { jsc_value_to_json(value.get(), 0) };
            return Json::parse(json.get());
        };
        PageRecord record;
        for (auto const& entry : read("deliveries"))
            record.deliveries.push_back({ entry[0].get<int64_t>(), entry[1].get<int64_t>(), entry[2].get<int64_t>() });
        record.errors = read("errors").get<int64_t>();
        return record;
    }

    // Only guards against a hang; no result depends on it.
    constexpr auto HANG_GUARD = std::chrono::seconds(20);

    // A sender thread streams numbered bodies while this thread plays the main loop and the engine, finishing the
    // scripts it was handed only now and then, as a slow page would.
    TEST(ChannelStream, BatchesInOrderAndHoldsTheSenderWhileThePageIsBehind)
    {
        // Must come before the stream is used: this thread turns the main context below, and the
        // sending has to happen on another one.
        mark_main_thread();
        constexpr int MESSAGES = 4000;
        struct Held {
            std::string script;
            std::move_only_function<void()> done;
            int messages;
        };
        std::deque<Held> in_engine;
        std::vector<std::string> finished_scripts;
        int finished_messages = 0;
        unsigned most_in_engine = 0;
        auto queue = std::make_shared<ChannelQueue>();
        // With a `Run` present the stream must go through it, so a call to `Evaluate` fails the
        // test.
        Channel channel(
            3, Channel::Kind::PageCreated, queue, [](std::string) { FAIL() << "evaluated without waiting"; },
            [&](std::string script, std::move_only_function<void()> done) {
                int messages = 0;
                // A joined script holds one `runCallback(` for each of these small bodies, so
                // counting them tells how many bodies the script carries.
                for (size_t at = script.find("runCallback("); at != std::string::npos; at = script.find("runCallback(", at + 1))
                    ++messages;
                // Keeping `done` uncalled is what makes the script count as still in the engine.
                in_engine.push_back({ std::move(script), std::move(done), messages });
                most_in_engine = std::max(most_in_engine, static_cast<unsigned>(in_engine.size()));
            });
        ChannelStream stream(std::move(channel));

        std::atomic<int> sent { 0 };
        std::thread sender([&] {
            for (int n = 0; n < MESSAGES; ++n) {
                EXPECT_TRUE(stream.send_json(R"({"n":)" + std::to_string(n) + R"(,"text":")" + std::string(60, 'x') + R"("})"));
                // Counted only after `send_json` has returned, so a body the sender is being held
                // back on is not yet included.
                sent.fetch_add(1);
            }
        });
        // Every body's script is over 100 bytes: what may wait beyond the engine is bounded by that.
        int const most_waiting = static_cast<int>(ChannelStream::MAX_PENDING_SCRIPT_BYTES / 100) + 1;
        auto const give_up = std::chrono::steady_clock::now() + HANG_GUARD;
        unsigned turn = 0;
        while (finished_messages < MESSAGES && std::chrono::steady_clock::now() < give_up) {
            // Does not block, so the loop keeps turning even when nothing is ready to run on the
            // main context.
            g_main_context_iteration(nullptr, FALSE);
            int held_messages = 0;
            for (auto const& held : in_engine)
                held_messages += held.messages;
            // Bodies sent, less those finished and those held in the engine, are the ones waiting
            // in the stream. Only this thread changes `in_engine`, so the held count can't go
            // stale before `sent` is read.
            ASSERT_LE(sent.load() - finished_messages - held_messages, most_waiting);
            // Finishing one script every 64 turns keeps the page behind the sender, so bodies pile
            // up and get joined.
            if (++turn % 64 == 0 && !in_engine.empty()) {
                finished_scripts.push_back(std::move(in_engine.front().script));
                finished_messages += in_engine.front().messages;
                // `done` is moved out and the entry removed before the call, because the call may
                // lead to the next script being handed over. That script would otherwise be
                // counted next to the finished one and push `most_in_engine` past the limit.
                auto done = std::move(in_engine.front().done);
                in_engine.pop_front();
                done();
            }
            std::this_thread::yield();
        }
        sender.join();
        EXPECT_EQ(finished_messages, MESSAGES);
        EXPECT_LE(most_in_engine, ChannelStream::MAX_SCRIPTS_IN_FLIGHT);
        // Batching happened: far fewer scripts than bodies.
        EXPECT_LT(finished_scripts.size(), static_cast<size_t>(MESSAGES / 4));

        auto const page = run_in_page(finished_scripts);
        ASSERT_EQ(page.deliveries.size(), static_cast<size_t>(MESSAGES));
        for (int n = 0; n < MESSAGES; ++n) {
            auto const& delivery = page.deliveries[static_cast<size_t>(n)];
            // One sender numbers the bodies from 0, as the channel does its indexes, so both must
            // equal the position in the record.
            ASSERT_EQ(delivery, (std::array<int64_t, 3> { 3, n, n })) << "delivery " << n;
        }
        // The multiples of 7 from 0 to 3997 throw: (4000 + 6) / 7 = 572. All 4000 deliveries were
        // recorded all the same, so no throw stopped a later one.
        EXPECT_EQ(page.errors, (MESSAGES + 6) / 7);
    }

    TEST(ChannelStream, WithoutWordFromTheEngineHandsScriptsToEvaluateInOrder)
    {
        mark_main_thread();
        std::vector<std::string> scripts;
        auto queue = std::make_shared<ChannelQueue>();
        // No `Run` is given, so scripts come through `Evaluate`. The vector needs no lock because
        // the callback is expected on the main thread only.
        ChannelStream stream(Channel(5, Channel::Kind::PageCreated, queue, [&](std::string script) {
            EXPECT_TRUE(is_main_thread());
            scripts.push_back(std::move(script));
        }));
        constexpr int MESSAGES = 500;
        std::atomic<bool> is_done { false };
        std::thread sender([&] {
            for (int n = 0; n < MESSAGES; ++n)
                EXPECT_TRUE(stream.send_json(R"({"n":)" + std::to_string(n) + "}"));
            // A body too large for a script goes through the queue, still in its place.
            EXPECT_TRUE(stream.send_json(R"({"n":)" + std::to_string(MESSAGES) + R"(,"pad":")" + std::string(9000, 'p') + R"("})"));
            is_done = true;
        });
        auto const give_up = std::chrono::steady_clock::now() + HANG_GUARD;
        // `is_done` is read before the pending check: once it is true all sends have returned, so
        // nothing sent later can slip in behind that check.
        while ((!is_done || g_main_context_pending(nullptr)) && std::chrono::steady_clock::now() < give_up)
            g_main_context_iteration(nullptr, FALSE);
        sender.join();
        while (g_main_context_pending(nullptr))
            g_main_context_iteration(nullptr, FALSE);
        auto const page = run_in_page(scripts);
        // 501 bodies were sent but 500 are recorded: the padded last one arrives as a fetch
        // script, which does not reach `runCallback` in this bare context.
        ASSERT_EQ(page.deliveries.size(), static_cast<size_t>(MESSAGES));
        for (int n = 0; n < MESSAGES; ++n)
            ASSERT_EQ(page.deliveries[static_cast<size_t>(n)], (std::array<int64_t, 3> { 5, n, n }));
        ASSERT_FALSE(scripts.empty());
        // Searched for rather than compared, since the last script may have earlier deliveries
        // joined in front. The body has data id 0 and index 500.
        EXPECT_NE(scripts.back().find(channel_fetch_script(5, 0, MESSAGES)), std::string::npos);
        auto stored = queue->take(0);
        ASSERT_TRUE(stored);
        EXPECT_EQ(Json::parse(stored->body)["n"], MESSAGES);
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
        // A second take of the same id finds nothing, and the entry under id 0 stays untouched.
        EXPECT_FALSE(queue.take(1));
        EXPECT_EQ(queue.size(), 1u);
    }

    TEST(ChannelFamily, HandsQueuedDataBackOnceByItsId)
    {
        auto queue = std::make_shared<ChannelQueue>();
        auto const family = make_channel_family(queue);
        EXPECT_EQ(family.name, "__NATIVE_CHANNEL__");
        auto const json_id = queue->store({ BridgeReply::Body::JsonText, R"({"big":true})" });
        // The length is given because the first byte is NUL, at which a string built from the bare
        // literal would end.
        auto const bytes_id = queue->store({ BridgeReply::Body::RawBytes, std::string("\x00\xFF", 2) });

        auto json = fetch(family, std::to_string(json_id));
        EXPECT_EQ(json.outcome, BridgeReply::Outcome::Ok);
        EXPECT_EQ(json.body_kind, BridgeReply::Body::JsonText);
        EXPECT_EQ(json.body, R"({"big":true})");

        // A leading plus sign is accepted in the header's number.
        auto bytes = fetch(family, "+" + std::to_string(bytes_id));
        EXPECT_EQ(bytes.outcome, BridgeReply::Outcome::Ok);
        EXPECT_EQ(bytes.body_kind, BridgeReply::Body::RawBytes);
        EXPECT_EQ(bytes.body, std::string("\x00\xFF", 2));

        auto again = fetch(family, std::to_string(json_id));
        EXPECT_EQ(again.outcome, BridgeReply::Outcome::Error);
        // The error body is JSON text, so the quotes are part of it.
        EXPECT_EQ(again.body, R"("data not found")");
    }

    TEST(ChannelFamily, RefusesFetchesWithoutAUsableId)
    {
        auto queue = std::make_shared<ChannelQueue>();
        auto const family = make_channel_family(queue);
        (void)queue->store({ BridgeReply::Body::JsonText, "1" });
        // Id 0 is in the queue, so each refusal comes from the header's form and not from a
        // missing entry. 4294967296 is one more than a `uint32_t` can hold, and the last value is
        // a valid 0 followed by non-ASCII bytes.
        for (std::optional<std::string> id : { std::optional<std::string>(), std::optional<std::string>(""),
                 std::optional<std::string>("-0"), std::optional<std::string>("zero"),
                 std::optional<std::string>("4294967296"), std::optional<std::string>("0\xC3\xA9") }) {
            SCOPED_TRACE(id.value_or("<absent>"));
            auto reply = fetch(family, id);
            EXPECT_EQ(reply.outcome, BridgeReply::Outcome::Error);
            EXPECT_EQ(reply.body, R"("missing channel id header")");
        }
        // A refused fetch must leave the queue as it was.
        EXPECT_EQ(queue->size(), 1u);

        auto unknown = fetch(family, "0", "push");
        EXPECT_EQ(unknown.body, R"("Command push not found")");
    }

} // namespace
} // namespace Brevon
