#pragma once

#include "app/command_family.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Brevon {

constexpr std::string_view CHANNEL_FAMILY = "__NATIVE_CHANNEL__";
constexpr std::string_view CHANNEL_FETCH = "fetch";
constexpr std::string_view MISSING_CHANNEL_ID_MESSAGE = "missing channel id header";
constexpr std::string_view CHANNEL_DATA_NOT_FOUND_MESSAGE = "data not found";

// A body waiting in the queue: JSON text or raw bytes, as it will be handed back.
struct ChannelData {
    BridgeReply::Body kind { BridgeReply::Body::JsonText };
    std::string body;
};

// Channel bodies too large to evaluate in the page, kept until the page fetches them. Entries leave only when
// fetched. Shared by all web views; safe to use from any thread.
class ChannelQueue {
public:
    // Stores a body under the next data id (wrapping) and returns that id.
    [[nodiscard]] uint32_t store(ChannelData);
    // Removes and returns the body stored under the id.
    [[nodiscard]] std::optional<ChannelData> take(uint32_t data_id);
    [[nodiscard]] size_t size() const;

private:
    std::atomic<uint32_t> m_next_id { 0 };
    mutable std::mutex m_mutex;
    std::map<uint32_t, ChannelData> m_entries; // Guarded by m_mutex.
};

// Delivers any number of bodies to one page callback. A reply channel sends the bare values; a page-created channel
// ("__CHANNEL__:<id>" from a command argument) wraps each as { message, index } with an index counting from 0, so the
// page can put them back in order. Copies share the index counter. Any thread: the script runs through `evaluate`.
class Channel {
public:
    // Runs a script in the page the channel belongs to. Must be callable from any thread.
    using Evaluate = std::function<void(std::string script)>;
    // Main thread only: runs a script in the page and calls `done` (main thread) once the engine has run it. A page
    // that is gone calls it at once; destroying `done` uncalled counts the same.
    using Run = std::function<void(std::string script, std::move_only_function<void()> done)>;
    enum class Kind { Reply, PageCreated };

    Channel(uint32_t id, Kind, std::shared_ptr<ChannelQueue>, Evaluate, Run = {});

    uint32_t id() const { return m_id; }

    void send_json(std::string json);
    void send_bytes(std::string bytes);

    // The script that delivers a JSON body, for the caller to run: takes the next index, and stores a large body in
    // the queue as `send_json` does.
    [[nodiscard]] std::string json_script(std::string json);
    // Runs a script through the channel's `Evaluate`. Any thread.
    void evaluate(std::string script) const { m_evaluate(std::move(script)); }
    // Empty when the channel was made without one.
    const Run& run() const { return m_run; }

private:
    std::optional<uint32_t> next_index();

    uint32_t m_id { 0 };
    Kind m_kind { Kind::Reply };
    std::shared_ptr<ChannelQueue> m_queue;
    Evaluate m_evaluate;
    Run m_run;
    std::shared_ptr<std::atomic<uint32_t>> m_next_index;
};

// Feeds one channel from one worker thread at the pace the page takes it. The scripts that gather while earlier ones
// are still in the engine are run as one script, each delivery in its own try/catch and in order, so the page still
// gets one callback call per body with its own index. The sender waits while MAX_SCRIPTS_IN_FLIGHT scripts are in
// the engine and MAX_PENDING_SCRIPT_BYTES more are waiting: a sender faster than the page is held back instead of
// filling memory. Without a `Channel::Run`, a script counts as run once it was handed to `Evaluate`.
class ChannelStream {
public:
    static constexpr unsigned MAX_SCRIPTS_IN_FLIGHT = 2;
    static constexpr size_t MAX_PENDING_SCRIPT_BYTES = 128 * 1024;

    explicit ChannelStream(Channel);

    // Never on the main thread, which it may wait for. False once the main loop is gone (nothing was sent).
    [[nodiscard]] bool send_json(std::string json);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

// Joins delivery scripts into one, each in its own try/catch that reports a throw on the console, so that one
// failing callback does not cost the others. Pure.
[[nodiscard]] std::string join_channel_scripts(const std::vector<std::string>& scripts);

// The "__NATIVE_CHANNEL__" family: its one command "fetch" hands a queued body back to the page, by the data id in
// the "Native-Channel-Id" header. Answers at once, on the calling thread.
[[nodiscard]] CommandFamily make_channel_family(std::shared_ptr<ChannelQueue>);

} // namespace Brevon
