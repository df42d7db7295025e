/*
 * Serves the single command `close`, which reads an id from the payload and drops that entry,
 * answering the JSON text "null" or the first error met.
 */
#include "families/resources_family.h"

#include "bridge/command_args.h"

namespace Brevon {

CommandFamily make_resources_family(std::shared_ptr<ResourceTables> tables)
{
    return CommandFamily {
        .name = "resources",
        .page_script = {},
        .handler =
            [tables](std::string_view command, BridgeRequest request, Responder responder) {
                if (command != "close")
                    return std::move(responder).error("Command " + std::string(command) + " not found");
                auto rid = required_arg<uint32_t>(request, command, "rid");
                if (!rid)
                    return std::move(responder).error(rid.error().message);
                // The label comes from the request and not from the arguments, so the id is looked
                // up only in the caller's own table.
                if (auto closed = tables->close(request.webview_label, *rid); !closed)
                    return std::move(responder).error(closed.error().message);
                std::move(responder).ok("null");
            },
        .setup = {},
        .event_hook = {},
    };
}

} // namespace Brevon
