/*
 * Sends messages to a page by evaluating scripts in it. Small payloads travel inside the script;
 * larger ones are stored in a queue, and the script carries an id with which the page fetches them
 * through the channel command family. A stream gathers scripts from sending threads into batches
 * that the main thread hands to the engine, limiting both the pending bytes and the scripts in
 * flight. Its shared state outlives the stream object for as long as a posted flush or a running
 * script holds it.
 */
#include "bridge/channels.h"

#include "bridge/ipc_request.h"
#include "bridge/reply_script.h"

#include "app/main_thread.h"

namespace Brevon {

uint32_t ChannelQueue::store(ChannelData data)
{
    // Relaxed order is enough, as the counter only has to give distinct ids; the mutex publishes
    // the entry.
    auto const id = m_next_id.fetch_add(1, std::memory_order_relaxed);
    std::scoped_lock lock(m_mutex);
    m_entries.insert_or_assign(id, std::move(data));
    return id;
}

// Hands a payload out once: a second call with the same id finds nothing.
std::optional<ChannelData> ChannelQueue::take(uint32_t data_id)
{
    std::scoped_lock lock(m_mutex);
    auto entry = m_entries.find(data_id);
    if (entry == m_entries.end())
        return std::nullopt;
    auto data = std::move(entry->second);
    m_entries.erase(entry);
    return data;
}

size_t ChannelQueue::size() const
{
    std::scoped_lock lock(m_mutex);
    return m_entries.size();
}

Channel::Channel(uint32_t id, Kind kind, std::shared_ptr<ChannelQueue> queue, Evaluate evaluate, Run run)
    : m_id(id)
    , m_kind(kind)
    , m_queue(std::move(queue))
    , m_evaluate(std::move(evaluate))
    , m_run(std::move(run))
    , m_next_index(std::make_shared<std::atomic<uint32_t>>(0))
{
}

std::optional<uint32_t> Channel::next_index()
{
    // A reply channel has no numbering. Other kinds count 0, 1, 2 from a shared counter.
    if (m_kind == Kind::Reply)
        return std::nullopt;
    return m_next_index->fetch_add(1, std::memory_order_relaxed);
}

void Channel::send_json(std::string json)
{
    m_evaluate(json_script(std::move(json)));
}

std::string Channel::json_script(std::string json)
{
    auto const index = next_index();
    if (json.size() <= MAX_DIRECT_CHANNEL_JSON)
        return channel_json_script(m_id, json, index);
    // The payload must be in the queue before the script naming its id can run, or the page's
    // fetch would find nothing.
    auto const data_id = m_queue->store({ BridgeReply::Body::JsonText, std::move(json) });
    return channel_fetch_script(m_id, data_id, index);
}

void Channel::send_bytes(std::string bytes)
{
    auto const index = next_index();
    if (bytes.size() <= MAX_DIRECT_CHANNEL_BYTES)
        return m_evaluate(channel_bytes_script(m_id, bytes, index));
    auto const data_id = m_queue->store({ BridgeReply::Body::RawBytes, std::move(bytes) });
    m_evaluate(channel_fetch_script(m_id, data_id, index));
}

// Each script gets its own try block, so one that throws does not keep the later ones from
// running.
std::string join_channel_scripts(const std::vector<std::string>& scripts)
{
    size_t size = 16;
    // The wrapper adds 6 characters before and 34 after each script, 40 in all; the initial 16
    // cover the closing "undefined".
    for (auto const& script : scripts)
        size += script.size() + 40;
    std::string joined;
    joined.reserve(size);
    for (auto const& script : scripts) {
        joined.append("try { ");
        joined.append(script);
        joined.append(" } catch (e) { console.error(e) }\n");
    }
    // The engine hands the script's value back to us: nothing to copy.
    joined.append("undefined");
    return joined;
}

struct ChannelStream::State : std::enable_shared_from_this<ChannelStream::State> {
    explicit State(Channel sender)
        : channel(std::move(sender))
    {
    }

    // Held by a posted flush: dropped unrun, the main loop is gone and no page can receive again.
    struct FlushTicket {
        std::shared_ptr<State> state;
        bool has_run { false };
        explicit FlushTicket(std::shared_ptr<State> owner)
            : state(std::move(owner))
        {
        }
        // Moving empties the source, so its destructor does not close the stream.
        FlushTicket(FlushTicket&& other) noexcept
            : state(std::move(other.state))
            , has_run(other.has_run)
        {
        }
        ~FlushTicket()
        {
            if (!state || has_run)
                return;
            std::scoped_lock lock(state->mutex);
            // Closing is final and wakes blocked senders, whose calls then return false.
            state->is_closed = true;
            state->has_room.notify_all();
        }
    };

    // Held while a script is in the engine; its end, called or dropped, frees the place.
    struct InFlight {
        std::shared_ptr<State> state;
        explicit InFlight(std::shared_ptr<State> owner)
            : state(std::move(owner))
        {
        }
        InFlight(InFlight&& other) noexcept
            : state(std::move(other.state))
        {
        }
        ~InFlight()
        {
            if (state)
                state->finished();
        }
    };

    // Caller holds the lock.
    void post_flush()
    {
        is_flush_posted = true;
        post_to_main_loop([ticket = FlushTicket(shared_from_this())]() mutable {
            // Set before flushing, so the ticket's destructor does not treat this run as a dropped
            // one.
            ticket.has_run = true;
            ticket.state->flush();
        });
    }

    // Main thread: hands what has gathered to the engine as one script.
    void flush()
    {
        std::vector<std::string> batch;
        {
            std::scoped_lock lock(mutex);
            // Cleared before the early return, so that a later send or a finished script can post
            // a new flush.
            is_flush_posted = false;
            // At the limit the batch stays pending, and finished() posts the next flush.
            if (pending.empty() || in_flight >= MAX_SCRIPTS_IN_FLIGHT)
                return;
            batch.swap(pending);
            pending_bytes = 0;
            ++in_flight;
            has_room.notify_all();
        }
        auto script = join_channel_scripts(batch);
        // The body is empty because destroying the closure frees the place. That locks the mutex,
        // so it must happen outside the block above.
        auto done = [place = InFlight(shared_from_this())]() mutable { };
        if (auto const& run = channel.run())
            return run(std::move(script), std::move(done));
        // No word from the engine: handed over counts as run.
        channel.evaluate(std::move(script));
    }

    // Main thread, when a script has left the engine.
    void finished()
    {
        std::scoped_lock lock(mutex);
        --in_flight;
        // Posted rather than run here: this may run while a web view is being torn down.
        if (!pending.empty() && !is_flush_posted)
            post_flush();
    }

    Channel channel;
    std::mutex mutex;
    std::condition_variable has_room;
    std::vector<std::string> pending; // Guarded by mutex, as is everything below.
    size_t pending_bytes { 0 };
    unsigned in_flight { 0 };
    bool is_flush_posted { false };
    bool is_closed { false };
};

ChannelStream::ChannelStream(Channel channel)
    : m_state(std::make_shared<State>(std::move(channel)))
{
}

// Blocks while the stream is full, so it must not be called on the main thread, where the flush
// that makes room runs.
bool ChannelStream::send_json(std::string json)
{
    auto script = m_state->channel.json_script(std::move(json));
    auto& state = *m_state;
    std::unique_lock lock(state.mutex);
    // The size is tested before the script is added, so one script may exceed the limit but is
    // never refused for its size.
    state.has_room.wait(lock, [&] { return state.pending_bytes < MAX_PENDING_SCRIPT_BYTES || state.is_closed; });
    if (state.is_closed)
        return false;
    state.pending_bytes += script.size();
    state.pending.push_back(std::move(script));
    if (!state.is_flush_posted && state.in_flight < MAX_SCRIPTS_IN_FLIGHT)
        state.post_flush();
    return true;
}

CommandFamily make_channel_family(std::shared_ptr<ChannelQueue> queue)
{
    auto handler = [queue = std::move(queue)](std::string_view command, BridgeRequest request, Responder responder) {
        if (command != CHANNEL_FETCH)
            return std::move(responder).error("Command " + std::string(command) + " not found");
        auto header = request.headers.find(CHANNEL_ID_HEADER);
        // A missing, unprintable or non-decimal id gets the same answer.
        if (header == request.headers.end() || !is_visible_header_value(header->second))
            return std::move(responder).error(MISSING_CHANNEL_ID_MESSAGE);
        auto data_id = parse_decimal_u32(header->second);
        if (!data_id)
            return std::move(responder).error(MISSING_CHANNEL_ID_MESSAGE);
        auto data = queue->take(*data_id);
        if (!data)
            return std::move(responder).error(CHANNEL_DATA_NOT_FOUND_MESSAGE);
        // The stored kind decides whether the page receives raw bytes or JSON text.
        if (data->kind == BridgeReply::Body::RawBytes)
            return std::move(responder).ok_bytes(std::move(data->body));
        std::move(responder).ok(std::move(data->body));
    };
    return CommandFamily {
        .name = std::string(CHANNEL_FAMILY),
        .page_script = std::nullopt,
        .handler = std::move(handler),
        .setup = {},
        .event_hook = {},
    };
}

} // namespace Brevon
