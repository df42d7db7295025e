#pragma once

#include "app/app_config.h"
#include "app/byte_buffer.h"
#include "app/json.h"
#include "app/result.h"

#include <cassert>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Brevon {

enum class PageOrigin { Local, Remote };

// Header names compare without regard to ASCII case.
struct HeaderNameLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};
using HeaderMap = std::map<std::string, std::string, HeaderNameLess>;

// Command arguments: a JSON value, or raw bytes (custom scheme with application/octet-stream only).
struct Payload {
    bool is_bytes { false };
    Json json = Json::object();
    ByteBuffer bytes;
};

// The scope values of the grants that admitted a call, still as JSON: each family decodes them into its own items.
struct CallScopes {
    std::vector<Json> allow;
    std::vector<Json> deny;
    std::vector<Json> global_allow;
    std::vector<Json> global_deny;
};

// One page call as the desktop side receives it.
struct BridgeRequest {
    std::string command; // As the page sent it.
    uint32_t callback { 0 };
    uint32_t error { 0 };
    std::string page_url;
    Payload payload;
    HeaderMap headers;
    std::string invoke_key; // Secret: never log it.

    // Filled by the dispatcher.
    std::string window_label;
    std::string webview_label;
    PageOrigin origin { PageOrigin::Remote };
    CallScopes scopes;
};

// The answer to one call.
struct BridgeReply {
    enum class Outcome { Ok, Error };
    enum class Body { JsonText, RawBytes };
    Outcome outcome { Outcome::Ok };
    Body body_kind { Body::JsonText };
    std::string body; // JSON text, or raw bytes.
    // Raw bytes still in the buffer they were read into (a request body answered back), so that a large body is
    // not copied on its way out; body is then empty. raw_bytes() reads either.
    ByteBuffer buffer;

    std::string_view raw_bytes() const { return buffer.empty() ? std::string_view(body) : buffer.view(); }
    static BridgeReply ok_json(std::string json) { return { Outcome::Ok, Body::JsonText, std::move(json), {} }; }
    static BridgeReply ok_bytes(std::string bytes) { return { Outcome::Ok, Body::RawBytes, std::move(bytes), {} }; }
    static BridgeReply ok_bytes(ByteBuffer bytes) { return { Outcome::Ok, Body::RawBytes, {}, std::move(bytes) }; }
    static BridgeReply error_json(std::string json) { return { Outcome::Error, Body::JsonText, std::move(json), {} }; }
    // An error whose value is the JSON string of the text.
    static BridgeReply error_text(std::string_view text) { return error_json(json_string_literal(text)); }
};

// Answers one call exactly once. Move-only; answering consumes it.
class Responder {
public:
    using Send = std::move_only_function<void(BridgeReply)>;
    explicit Responder(Send send)
        : m_send(std::move(send))
    {
    }
    Responder(Responder&& other) noexcept
        : m_send(std::exchange(other.m_send, nullptr))
    {
    }
    Responder& operator=(Responder&&) = delete;
    ~Responder() { assert(!m_send && "a bridge call was dropped without a reply"); }

    void reply(BridgeReply reply) && { std::exchange(m_send, nullptr)(std::move(reply)); }
    void ok(std::string json) && { std::move(*this).reply(BridgeReply::ok_json(std::move(json))); }
    void ok_bytes(std::string bytes) && { std::move(*this).reply(BridgeReply::ok_bytes(std::move(bytes))); }
    void ok_bytes(const ByteBuffer& bytes) && { std::move(*this).ok_bytes(bytes.to_string()); }
    void ok_bytes(ByteBuffer&& bytes) && { std::move(*this).reply(BridgeReply::ok_bytes(std::move(bytes))); }
    void error(std::string_view text) && { std::move(*this).reply(BridgeReply::error_text(text)); }

private:
    Send m_send;
};

enum class LifecycleEvent { Ready, Exit };

// A family of page-callable commands ("plugin:<name>|<command>").
struct CommandFamily {
    std::string name;
    std::optional<std::string> page_script;
    // Receives the command part of the name; replies through the responder, now or later.
    std::function<void(std::string_view command, BridgeRequest request, Responder responder)> handler;
    // Runs at most once, with the family's settings (JSON null when none are configured).
    std::function<Result<void>(const Json& settings)> setup;
    std::function<void(LifecycleEvent)> event_hook;
};

} // namespace Brevon
