#include "bridge/bridge_transport.h"

#include "app/glib_ptr.h"
#include "app/json.h"
#include "app/main_thread.h"
#include "app/process_setup.h"
#include "bridge/burst_release.h"
#include "bridge/command_args.h"
#include "bridge/ipc_message.h"
#include "bridge/ipc_request.h"
#include "bridge/reply_script.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <gio/gio.h>
#include <libsoup/soup.h>

namespace Brevon {

namespace {

    constexpr size_t SMALL_BODY_SIZE = 4 * 1024;
    constexpr size_t BODY_READ_CHUNK = 64 * 1024;
    // A call or reply at least this large leaves enough freed memory behind to hand back to the system.
    constexpr size_t LARGE_CALL_SIZE = 1024 * 1024;
    // The memory freed by large calls is handed back at the first of these checks, half a second apart, that finds no
    // large call since the one before: a lone call's memory goes back within a second.
    constexpr unsigned MEMORY_RELEASE_CHECK_INTERVAL_MS = 500;
    constexpr std::string_view RESPONSE_OK = "ok";
    constexpr std::string_view RESPONSE_ERROR = "error";

    // Runs the task on the main thread: at once when already there, otherwise queued behind earlier posts. A
    // template, so that a task run at once (most replies) is not first wrapped in a function object.
    template<typename Task>
    void run_on_main_thread(Task task)
    {
        if (is_main_thread())
            return task();
        post_to_main_loop(std::move(task));
    }

    // Straight into the call's map, without a list in between.
    HeaderMap request_headers(WebKitURISchemeRequest* request)
    {
        HeaderMap headers;
        auto* soup_headers = webkit_uri_scheme_request_get_http_headers(request);
        if (!soup_headers)
            return headers;
        soup_message_headers_foreach(
            soup_headers,
            [](const char* name, const char* value, gpointer data) {
                add_header_field(*static_cast<HeaderMap*>(data), name, value);
            },
            &headers);
        return headers;
    }

    // The engine hands the body over as an in-memory stream, so reading it here does not wait on the network. The
    // stream cannot seek and the request carries no Content-Length, so the size is learnt only by reading: each read
    // goes straight into the buffer's spare room, and the buffer grows by realloc, which moves a large block's pages
    // rather than copying its bytes. A large body is thus copied once, from the engine into the call's payload, apart
    // from its first few KiB.
    Result<ByteBuffer> request_body(WebKitURISchemeRequest* request)
    {
        ByteBuffer body;
        auto stream = GObjectPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
        if (!stream)
            return body;
        GUniqueOutPtr<GError> error;
        // Most calls carry a few bytes of JSON, so a body is read here first and gets a block of its own size. A
        // block of 1 KiB or more makes the C allocator merge all its small free blocks first, and one of 64 KiB or
        // more does so again when it is freed: that was every call's cost with a first block of a whole chunk.
        std::array<char, SMALL_BODY_SIZE> small;
        size_t filled = 0;
        while (filled < small.size()) {
            auto read = g_input_stream_read(
                stream.get(), small.data() + filled, small.size() - filled, nullptr, &error.out_ptr());
            if (read < 0)
                return make_error(error ? error->message : "failed to read the request body");
            if (read == 0)
                break;
            filled += static_cast<size_t>(read);
        }
        body.append(std::string_view(small.data(), filled));
        if (filled < small.size())
            return body;
        // Each read fills what is left of the room; the buffer grows only once it is full (asking for a whole chunk
        // again after a short read doubled a 64 KiB block into a fresh mapping on every call).
        size_t room = 0;
        while (true) {
            if (!room)
                room = std::max(BODY_READ_CHUNK, body.size());
            auto read = g_input_stream_read(stream.get(), body.spare(room), room, nullptr, &error.out_ptr());
            if (read < 0)
                return make_error(error ? error->message : "failed to read the request body");
            if (read == 0)
                return body;
            body.commit(static_cast<size_t>(read));
            room -= static_cast<size_t>(read);
        }
    }

    void report_key_mismatch()
    {
        fprintf(stderr, "%.*s\n", static_cast<int>(BRIDGE_KEY_MISMATCH_MESSAGE.size()),
            BRIDGE_KEY_MISMATCH_MESSAGE.data());
        fflush(stderr);
    }

    // The stream reads a body where it lies; the bytes object frees it along with the stream.
    GUniquePtr<GBytes> body_bytes(std::string body)
    {
        auto* owned = new std::string(std::move(body));
        return GUniquePtr<GBytes> { g_bytes_new_with_free_func(
            owned->data(), owned->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, owned) };
    }

    GUniquePtr<GBytes> body_bytes(ByteBuffer body)
    {
        auto const size = body.size();
        auto* data = body.release();
        return GUniquePtr<GBytes> { g_bytes_new_with_free_func(
            data, size, [](gpointer block) { std::free(block); }, data) };
    }

    // Takes the headers.
    void finish_with_body(WebKitURISchemeRequest* request, int status, SoupMessageHeaders* headers,
        const char* content_type, GUniquePtr<GBytes> bytes)
    {
        BREVON_ASSERT_MAIN_THREAD();
        auto const length = static_cast<gint64>(g_bytes_get_size(bytes.get()));
        auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
        auto response
            = GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), length));
        webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
        // The engine takes the type from the response, and the page sees a content-type only through the map.
        if (content_type)
            webkit_uri_scheme_response_set_content_type(response.get(), content_type);
        webkit_uri_scheme_response_set_http_headers(response.get(), headers);
        webkit_uri_scheme_request_finish_with_response(request, response.get());
    }

    void finish_request(WebKitURISchemeRequest* request, ResponseSpec answer)
    {
        BREVON_ASSERT_MAIN_THREAD();
        auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        const char* content_type = nullptr;
        for (auto const& [name, value] : answer.headers) {
            soup_message_headers_append(headers, name.c_str(), value.c_str());
            if (g_ascii_strcasecmp(name.c_str(), CONTENT_TYPE_HEADER.data()) == 0)
                content_type = value.c_str();
        }
        finish_with_body(request, answer.status, headers, content_type, body_bytes(std::move(answer.body)));
    }

    // The answer that carries a reply over the scheme: always 200, the outcome in a header, then the two CORS
    // headers. Written straight from constants, as this runs for every call.
    void finish_reply(WebKitURISchemeRequest* request, BridgeReply reply)
    {
        BREVON_ASSERT_MAIN_THREAD();
        bool const is_ok = reply.outcome == BridgeReply::Outcome::Ok;
        auto const content_type = is_ok && reply.body_kind == BridgeReply::Body::RawBytes ? OCTET_STREAM_TYPE : JSON_TYPE;
        auto* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, CONTENT_TYPE_HEADER.data(), content_type.data());
        soup_message_headers_append(headers, RESPONSE_HEADER.data(), (is_ok ? RESPONSE_OK : RESPONSE_ERROR).data());
        for (auto const& [name, value] : CORS_HEADERS)
            soup_message_headers_append(headers, name.data(), value.data());
        auto bytes = reply.buffer.empty() ? body_bytes(std::move(reply.body)) : body_bytes(std::move(reply.buffer));
        finish_with_body(request, 200, headers, content_type.data(), std::move(bytes));
    }

} // namespace

struct BridgeTransport::Core : std::enable_shared_from_this<BridgeTransport::Core> {
    explicit Core(Options options)
        : invoke_key(std::move(options.invoke_key))
        , registry(*options.registry)
        , permissions(*options.permissions)
        , channels(std::move(options.channels))
        , host(*options.host)
    {
    }

    // Runs a script in a web view's page from any thread; a web view gone by then is skipped.
    Channel::Evaluate evaluator(std::string webview_label)
    {
        return [weak = weak_from_this(), label = std::move(webview_label)](std::string script) {
            run_on_main_thread([weak, label, script = std::move(script)]() mutable {
                if (auto core = weak.lock())
                    core->evaluate_in(label, std::move(script));
            });
        };
    }

    // Main thread: evaluator() for one script, without making one.
    void evaluate_in(const std::string& webview_label, std::string script)
    {
        if (auto* view = host.find_web_view(webview_label))
            view->evaluate_script(std::move(script));
    }

    // Main thread: runs a script and reports when the engine is done with it; a web view gone by then counts as done.
    Channel::Run runner(std::string webview_label)
    {
        return [weak = weak_from_this(), label = std::move(webview_label)](
                   std::string script, std::move_only_function<void()> done) {
            auto core = weak.lock();
            auto* view = core ? core->host.find_web_view(label) : nullptr;
            if (!view)
                return done();
            view->evaluate_script(std::move(script), std::move(done));
        };
    }

    // Any thread: the scheme request is completed on the main thread.
    ReplySink scheme_sink(GObjectPtr<WebKitURISchemeRequest> request)
    {
        return [weak = weak_from_this(), request = std::move(request)](BridgeReply reply) mutable {
            run_on_main_thread([weak, request = std::move(request), reply = std::move(reply)]() mutable {
                auto const size = reply.raw_bytes().size();
                finish_reply(request.get(), std::move(reply));
                if (auto core = weak.lock())
                    core->note_call_size(size);
            });
        };
    }

    // Any thread: formatting happens where the reply was made, evaluation on the main thread.
    ReplySink script_sink(ScriptReplyTarget target)
    {
        return [weak = weak_from_this(), target = std::move(target)](BridgeReply reply) mutable {
            auto core = weak.lock();
            if (!core)
                return;
            core->deliver_script_reply(target, std::move(reply));
        };
    }

    void deliver_script_reply(const ScriptReplyTarget& target, BridgeReply reply)
    {
        std::string script;
        try {
            script = script_reply(target, std::move(reply), channels);
        } catch (const std::exception& exception) {
            // A reply that cannot be written out still settles the page's promise, and nothing is thrown into the
            // replying thread.
            script = callback_script(target.error, json_string_literal(exception.what()));
        }
        auto const size = script.size();
        // Most replies are made on the main thread, during the call.
        if (is_main_thread())
            evaluate_in(target.webview_label, std::move(script));
        else
            evaluator(target.webview_label)(std::move(script));
        note_call_size(size);
    }

    // After a large call the allocator keeps the freed memory for reuse; it goes back to the system once the large
    // calls have stopped, once for any number of them before that. Handing it back in the middle of a run of large
    // calls would have the next one fault in fresh pages for all its buffers. Any thread.
    void note_call_size(size_t size)
    {
        if (size >= LARGE_CALL_SIZE)
            memory_release->note(size);
    }

    void handle_scheme_request(const std::string& webview_label, WebKitURISchemeRequest* request)
    {
        BREVON_ASSERT_MAIN_THREAD();
        auto const* method = webkit_uri_scheme_request_get_http_method(request);
        if (auto answer = answer_non_post(method ? method : "GET"))
            return finish_request(request, std::move(*answer));
        auto* view = host.find_web_view(webview_label);
        if (!view || !view->web_view())
            return finish_request(request, failure_response(WEBVIEW_GONE_MESSAGE));
        std::variant<ResponseSpec, BridgeRequest> built;
        size_t body_size = 0;
        try {
            auto const* uri = webkit_uri_scheme_request_get_uri(request);
            auto checked = check_request_headers(uri ? uri : "", request_headers(request), last_url_origin);
            if (auto* failure = std::get_if<ResponseSpec>(&checked))
                return finish_request(request, std::move(*failure));
            auto& unread = std::get<UnreadBodyRequest>(checked);
            last_url_origin = unread.request.page_url;
            // Security: the engine crashes while handing over some bodies (a Blob), so a call that does not present
            // this run's key is dropped before its body is touched. The program's own transport script never sends
            // such a body. Neither key is ever written out.
            if (unread.request.invoke_key != invoke_key)
                return report_key_mismatch();
            auto body = request_body(request);
            if (!body)
                return finish_request(request, failure_response(body.error().message));
            body_size = body->size();
            // A body that outgrew the heap into a mapping of its own left the heap room it grew through behind, kept
            // for reuse: it goes back now rather than a second later, before the call's value is built on top.
            if (body_size > LARGEST_HEAP_BLOCK)
                release_free_memory();
            built = read_request_payload(std::move(unread), std::move(*body));
        } catch (const std::exception& exception) {
            // Nothing may be thrown into the engine; a request too large to hold is answered like any other problem.
            built = failure_response(exception.what());
        }
        if (auto* failure = std::get_if<ResponseSpec>(&built)) {
            finish_request(request, std::move(*failure));
            return note_call_size(body_size);
        }
        auto& call = std::get<BridgeRequest>(built);
        call.webview_label = webview_label;
        dispatch(std::move(call), scheme_sink(GObjectPtr<WebKitURISchemeRequest>::retain(request)));
        note_call_size(body_size);
    }

    void handle_message(WebView& view, std::string_view text)
    {
        BREVON_ASSERT_MAIN_THREAD();
        if (!view.web_view())
            return;
        // Security: the key is 20 characters that JSON writes as they are, so a message whose text does not hold
        // this run's key cannot present it. Any frame may post here, so such a message is dropped before it costs a
        // parse, as the dispatcher would drop it after one. Neither key is ever written out.
        if (!memmem(text.data(), text.size(), invoke_key.data(), invoke_key.size()))
            return report_key_mismatch();
        Result<IpcMessage> message = make_error("");
        try {
            message = parse_ipc_message(text);
        } catch (const std::exception& exception) {
            // Nothing may be thrown into the engine; a message too large to hold counts as malformed.
            message = make_error(exception.what());
        }
        if (!message) {
            // The page never learns of this call otherwise; its promise stays pending.
            view.evaluate_script("console.error(" + json_string_literal(message.error().message) + ")");
            return note_call_size(text.size());
        }
        BridgeRequest call;
        call.command = std::move(message->cmd);
        call.callback = message->callback;
        call.error = message->error;
        call.page_url = view.uri();
        if (message->payload_bytes) {
            call.payload.is_bytes = true;
            call.payload.bytes = std::move(*message->payload_bytes);
        } else {
            call.payload.json = std::move(message->payload);
        }
        call.headers = std::move(message->headers);
        call.invoke_key = std::move(message->invoke_key);
        call.webview_label = view.label();
        auto sink = script_sink({
            .webview_label = call.webview_label,
            .is_channel_fetch = call.command == CHANNEL_FETCH_COMMAND,
            .callback = call.callback,
            .error = call.error,
            .custom_protocol_ipc_blocked = message->custom_protocol_ipc_blocked,
        });
        dispatch(std::move(call), std::move(sink));
        note_call_size(text.size());
    }

    void dispatch(BridgeRequest call, ReplySink sink)
    {
        BREVON_ASSERT_MAIN_THREAD();
        // The call reaches its sink at most once, whatever its family does. An exception must not reach the engine;
        // one thrown before the answer becomes the error reply, unless the call was to be dropped.
        struct Once {
            explicit Once(ReplySink reply_sink)
                : sink(std::move(reply_sink))
            {
            }
            ReplySink sink;
            std::atomic<bool> answered { false };
        };
        // One block for both, and a closure small enough to sit inside the responder's function.
        auto once = std::make_shared<Once>(std::move(sink));
        auto answer = [once](BridgeReply reply) {
            if (!once->answered.exchange(true))
                once->sink(std::move(reply));
        };
        bool may_answer = false;
        try {
            // 1. Local or remote, by the page the call came from.
            call.origin = PermissionAuthority::classify(call.page_url);
            call.window_label = host.window_label_of(call.webview_label);

            // 2. Security: only the page scripts this program injected know the key. A call without it comes from
            // something else in the page (a frame, a forged message) and gets no answer at all. Neither key is ever
            // written out.
            if (call.invoke_key != invoke_key)
                return report_key_mismatch();
            may_answer = true;

            // 3. Security: the grant tables decide whether this page may call this command at all.
            auto scopes
                = permissions.check(call.command, call.window_label, call.webview_label, call.origin, call.page_url);
            if (!scopes)
                return answer(BridgeReply::error_text(scopes.error().message));
            call.scopes = std::move(*scopes);

            // 4. Route by name. The program registers no commands of its own, so a plain name never matches.
            auto route = split_plugin_command(call.command);
            if (!route)
                return answer(BridgeReply::error_text("Command " + call.command + " not found"));
            std::string const family(route->family);
            std::string const command(route->command);

            // 5. The family answers now or later.
            registry.dispatch(family, command, std::move(call), Responder(answer));
        } catch (const std::exception& exception) {
            if (may_answer)
                answer(BridgeReply::error_text(exception.what()));
        }
    }

    std::string invoke_key; // Secret: never log it.
    // The Origin of the last scheme call that passed its checks: a page makes its calls from one origin, which then
    // is not parsed as a URL for every call. Main thread.
    std::string last_url_origin;
    std::shared_ptr<BurstMemoryRelease> const memory_release {
        BurstMemoryRelease::create({ .count = 1, .bytes = 0 }, MEMORY_RELEASE_CHECK_INTERVAL_MS, release_free_memory)
    };
    FamilyRegistry& registry;
    const PermissionAuthority& permissions;
    std::shared_ptr<ChannelQueue> channels;
    BridgeHost& host;
};

std::string script_reply(const ScriptReplyTarget& target, BridgeReply reply, std::shared_ptr<ChannelQueue> queue)
{
    // Scripts carry bytes as text, so a body still in its read buffer is copied out here.
    if (!reply.buffer.empty())
        reply.body = std::exchange(reply.buffer, {}).to_string();
    if (reply.outcome == BridgeReply::Outcome::Error)
        return callback_script(target.error, reply.body);
    // Large results go through a reply channel, which can hand them to the page's custom-scheme fetch; a page that
    // has given up on the scheme, and the fetch itself, get them in the callback script.
    bool const may_use_channel = !target.is_channel_fetch && !target.custom_protocol_ipc_blocked;
    bool const is_bytes = reply.body_kind == BridgeReply::Body::RawBytes;
    if (may_use_channel && (is_bytes || is_structured_json(reply.body))) {
        std::string script;
        Channel channel(target.callback, Channel::Kind::Reply, std::move(queue),
            [&script](std::string channel_script) { script = std::move(channel_script); });
        if (is_bytes)
            channel.send_bytes(std::move(reply.body));
        else
            channel.send_json(std::move(reply.body));
        return script;
    }
    if (is_bytes)
        return callback_script(target.callback, bytes_as_json_array(reply.body));
    return callback_script(target.callback, reply.body);
}

BridgeTransport::BridgeTransport(Options options)
    : m_core(std::make_shared<Core>(std::move(options)))
{
}

BridgeTransport::~BridgeTransport() = default;

CustomScheme BridgeTransport::ipc_scheme(std::string webview_label)
{
    return CustomScheme {
        .name = std::string(IPC_SCHEME),
        .handler =
            [weak = std::weak_ptr<Core>(m_core), label = std::move(webview_label)](WebKitURISchemeRequest* request) {
                auto core = weak.lock();
                if (!core)
                    return finish_request(request, failure_response(WEBVIEW_GONE_MESSAGE));
                core->handle_scheme_request(label, request);
            },
    };
}

void BridgeTransport::on_message(WebView& view, std::string_view text)
{
    m_core->handle_message(view, text);
}

void BridgeTransport::dispatch(BridgeRequest call, ReplySink sink)
{
    m_core->dispatch(std::move(call), std::move(sink));
}

Channel BridgeTransport::page_channel(std::string webview_label, uint32_t id) const
{
    return Channel(id, Channel::Kind::PageCreated, m_core->channels, m_core->evaluator(webview_label),
        m_core->runner(webview_label));
}

} // namespace Brevon
