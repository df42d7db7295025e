#pragma once

#include "app/command_family.h"
#include "app/family_registry.h"
#include "bridge/channels.h"
#include "bridge/permissions.h"
#include "window/web_view.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace Brevon {

// The one line written to standard error when a call presents a wrong bridge key. It names neither key.
constexpr std::string_view BRIDGE_KEY_MISMATCH_MESSAGE
    = "bridge call dropped: the presented invoke key does not match the key of this run";

// What the transport needs to know about the program's web views. Main thread only.
class BridgeHost {
public:
    virtual ~BridgeHost() = default;
    // The live web view of that label, or null.
    virtual WebView* find_web_view(const std::string& webview_label) = 0;
    // The label of the window that holds the web view.
    virtual std::string window_label_of(const std::string& webview_label) = 0;
};

// What a reply by script needs to know about its call (fallback transport).
struct ScriptReplyTarget {
    std::string webview_label;
    bool is_channel_fetch { false }; // The call fetches a channel's data: its reply never goes through a channel.
    uint32_t callback { 0 };
    uint32_t error { 0 };
    bool custom_protocol_ipc_blocked { false };
};

// The script that delivers a reply to the page: the callback script, or a reply channel's script (which may queue
// the body for the page to fetch). Any thread.
[[nodiscard]] std::string script_reply(const ScriptReplyTarget&, BridgeReply, std::shared_ptr<ChannelQueue>);

// Where a call's one reply goes; callable from any thread.
using ReplySink = std::move_only_function<void(BridgeReply)>;

// The desktop side of the page bridge: receives calls over the custom scheme "ipc" and the script message handler
// "ipc", checks each one and routes it to its family, and carries the one reply back through the transport the call
// came in on. Lives on the main thread, longer than any web view it serves; replies may come from any thread.
class BridgeTransport {
public:
    struct Options {
        std::string invoke_key; // This run's bridge key. Secret: never log it.
        FamilyRegistry* registry { nullptr };
        const PermissionAuthority* permissions { nullptr };
        std::shared_ptr<ChannelQueue> channels;
        BridgeHost* host { nullptr };
    };

    explicit BridgeTransport(Options);
    ~BridgeTransport();
    BridgeTransport(const BridgeTransport&) = delete;
    BridgeTransport& operator=(const BridgeTransport&) = delete;

    // The "ipc" scheme of one web view; its handler runs on the main thread for each request.
    [[nodiscard]] CustomScheme ipc_scheme(std::string webview_label);

    // A text posted to the web view's "ipc" script message handler. Main thread.
    void on_message(WebView&, std::string_view text);

    // Checks and routes one call whose transport fields (and web view label) are filled, and sends its one reply to
    // the sink; a call with the wrong bridge key is dropped without a reply. Main thread.
    void dispatch(BridgeRequest, ReplySink);

    // A channel to a callback of a web view's page, for commands that take a "__CHANNEL__:<id>" argument. The
    // channel may be used from any thread; a web view gone by then receives nothing.
    [[nodiscard]] Channel page_channel(std::string webview_label, uint32_t id) const;

private:
    struct Core;
    std::shared_ptr<Core> m_core;
};

} // namespace Brevon
