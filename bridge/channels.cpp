#include "bridge/channels.h"

#include "bridge/ipc_request.h"
#include "bridge/reply_script.h"

namespace Brevon {

uint32_t ChannelQueue::store(ChannelData data)
{
    auto const id = m_next_id.fetch_add(1, std::memory_order_relaxed);
    std::scoped_lock lock(m_mutex);
    m_entries.insert_or_assign(id, std::move(data));
    return id;
}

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

Channel::Channel(uint32_t id, Kind kind, std::shared_ptr<ChannelQueue> queue, Evaluate evaluate)
    : m_id(id)
    , m_kind(kind)
    , m_queue(std::move(queue))
    , m_evaluate(std::move(evaluate))
    , m_next_index(std::make_shared<std::atomic<uint32_t>>(0))
{
}

std::optional<uint32_t> Channel::next_index()
{
    if (m_kind == Kind::Reply)
        return std::nullopt;
    return m_next_index->fetch_add(1, std::memory_order_relaxed);
}

void Channel::send_json(std::string json)
{
    auto const index = next_index();
    if (json.size() <= MAX_DIRECT_CHANNEL_JSON)
        return m_evaluate(channel_json_script(m_id, json, index));
    auto const data_id = m_queue->store({ BridgeReply::Body::JsonText, std::move(json) });
    m_evaluate(channel_fetch_script(m_id, data_id, index));
}

void Channel::send_bytes(std::string bytes)
{
    auto const index = next_index();
    if (bytes.size() <= MAX_DIRECT_CHANNEL_BYTES)
        return m_evaluate(channel_bytes_script(m_id, bytes, index));
    auto const data_id = m_queue->store({ BridgeReply::Body::RawBytes, std::move(bytes) });
    m_evaluate(channel_fetch_script(m_id, data_id, index));
}

CommandFamily make_channel_family(std::shared_ptr<ChannelQueue> queue)
{
    auto handler = [queue = std::move(queue)](std::string_view command, BridgeRequest request, Responder responder) {
        if (command != CHANNEL_FETCH)
            return std::move(responder).error("Command " + std::string(command) + " not found");
        auto header = request.headers.find(CHANNEL_ID_HEADER);
        if (header == request.headers.end() || !is_visible_header_value(header->second))
            return std::move(responder).error(MISSING_CHANNEL_ID_MESSAGE);
        auto data_id = parse_decimal_u32(header->second);
        if (!data_id)
            return std::move(responder).error(MISSING_CHANNEL_ID_MESSAGE);
        auto data = queue->take(*data_id);
        if (!data)
            return std::move(responder).error(CHANNEL_DATA_NOT_FOUND_MESSAGE);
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
