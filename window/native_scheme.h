#pragma once

#include "app/percent_decoding.h"
#include "app/app_config.h"
#include "app/embedded_resources.h"
#include "app/window_settings.h"
#include "window/web_view.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Brevon {

// The application's own content is served under this scheme, always on this origin.
constexpr std::string_view NATIVE_SCHEME = "native";
constexpr std::string_view NATIVE_ORIGIN = "native://localhost";

// Engine-level failures of a request, before any content is looked at.
constexpr std::string_view NATIVE_NO_URI_MESSAGE = "Could not get uri.";
constexpr std::string_view NATIVE_BAD_REQUEST_MESSAGE = "Internal server error: could not create request.";


// The local content path that a request URI asks for, without a leading "/". Query and fragment are ignored, and a
// URI on any other host than localhost asks for the start page. Pure; any thread.
[[nodiscard]] std::string native_path_from_uri(std::string_view uri);

// The file served for a path: the path itself, then with ".html", then as a folder's "index.html", and at last the
// start page "/index.html". Nothing only when the content holds none of them. Any thread.
[[nodiscard]] std::optional<std::string> find_local_file(const EmbeddedResources&, std::string_view path);

// The content type of a served file, from its requested path and its bytes. Pure apart from reading the system's
// MIME database; any thread.
[[nodiscard]] std::string content_type_for(std::string_view path, std::string_view bytes);

// The origin a web view's local content answers to (its Access-Control-Allow-Origin): scheme "://" host, with the
// port only when the URL names one other than its scheme's default; "null" for a data: URL; native://localhost for
// a path inside the local content. Pure; any thread.
[[nodiscard]] std::string window_origin(const WebViewUrl&);

// One answer of the scheme, as it is handed to the engine.
struct NativeResponse {
    int status { 200 };
    std::vector<std::pair<std::string, std::string>> headers; // In the order sent.
    std::string body;
};

// Answers a request URI of the scheme: finds the file, types it and adds the configured headers, the window origin
// and the content type. Failures become a 500 answer carrying the error text. Any thread: this is the part that
// runs on the background pool.
[[nodiscard]] NativeResponse answer_native_request(const AppConfig&, std::string_view uri, std::string_view origin);

// The scheme's registration for one web view. The handler runs on the main thread, answers each request from the
// background pool and finishes the request back on the main thread. The configuration is shared with the workers.
[[nodiscard]] CustomScheme make_native_scheme(std::shared_ptr<const AppConfig>, std::string window_origin);

} // namespace Brevon
