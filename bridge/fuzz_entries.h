#pragma once

#include "bridge/ipc_request.h"

#include <string>
#include <string_view>

namespace Brevon {

// A custom-scheme request written as text, the form the request fuzzer and its seed files use:
//   line 1: the method; line 2: the URI or path; then one "Name: value" header per line; an empty line; the body.
// Lines end with "\n" only, so a "\r" stays part of what it follows. Missing parts are empty.
struct FramedRequest {
    std::string method;
    std::string uri;
    HeaderList headers;
    std::string body;
};
[[nodiscard]] FramedRequest parse_request_framing(std::string_view input);

// What one fuzz input came to: the status of the scheme's own answer, or CALL_STATUS when it became a call.
constexpr int CALL_STATUS = 0;

// Runs one framed request through the scheme's request path, then formats a reply for the call. Aborts the process
// when an invariant of the answer breaks (missing cross-origin headers, an unknown status, a payload that does not
// survive a round trip, a command that is not valid UTF-8).
int run_ipc_request_input(std::string_view input);

// Runs one message text through the message parser, then formats a reply for the call; true when it parsed. Aborts
// the process when an invariant breaks.
bool run_ipc_message_input(std::string_view input);

} // namespace Brevon
