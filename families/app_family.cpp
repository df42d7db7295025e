/*
 * Answers the "app" commands of a page. The handler built by make_app_family passes each command
 * to one shared AppFamily object, whose run method tries the commands that act on windows,
 * resources or listeners and leaves the remaining names to information. Arguments are decoded
 * before anything is changed, so a bad argument returns an error with no partial effect. The
 * result, or the error message, goes back through the responder before the handler returns.
 */
#include "families/app_family.h"

#include "bridge/command_args.h"
#include "bridge/reply_script.h"
#include "families/image_family.h"

#include <map>
#include <set>

#include <webkit2/webkit2.h>

namespace Brevon {

namespace {

// The version of the web view layer the program runs on.
std::string web_engine_version()
{
    // These functions report the library loaded at run time, which can be newer than the headers
    // the program was built with. Parts 2, 44 and 1 give "2.44.1".
    return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "."
        + std::to_string(webkit_get_micro_version());
}

// Last stop for a command name: what matches nothing here is reported as not found. A missing
// version or product name is answered with an empty string, not null.
Result<Json> information(const AppConfig& config, std::string_view command)
{
    if (command == "version")
        return Json(config.identity.version.value_or(""));
    if (command == "name")
        return Json(config.identity.product_name.value_or(""));
    if (command == "native_version")
        return Json(web_engine_version());
    if (command == "identifier")
        return Json(config.identity.identifier);
    // The program is not built into any package kind.
    if (command == "bundle_type")
        return Json(nullptr);
    if (command == "supports_multiple_windows")
        return Json(true);
    return make_error("Command " + std::string(command) + " not found");
}

// Keeps two kinds of "no theme" apart: null succeeds with an empty optional, meaning no explicit
// theme, while a wrong value fails. "blue" gets the unknown variant message and a number such as 7
// gets the invalid type message.
Result<std::optional<Theme>> decode_theme(const Json& value)
{
    if (value.is_null())
        return std::optional<Theme>();
    if (value == "light")
        return std::optional(Theme::Light);
    if (value == "dark")
        return std::optional(Theme::Dark);
    if (value.is_string())
        return make_error("unknown variant `" + value.get<std::string>() + "`, expected `light` or `dark`");
    return make_error(invalid_type_message(value, "\"light\", \"dark\" or null"));
}

// A data store identifier: 16 bytes, as a list of numbers.
using DataStoreIdentifier = std::array<uint8_t, 16>;

Result<DataStoreIdentifier> decode_data_store_identifier(const Json& value)
{
    if (!value.is_array())
        return make_error(invalid_type_message(value, "an array of 16 bytes"));
    // Must come before the loop, which reads indexes 0 to 15 without checking them.
    if (value.size() != 16)
        return make_error("invalid length " + std::to_string(value.size()) + ", expected an array of 16 bytes");
    DataStoreIdentifier bytes {};
    // The first element that is not a valid byte ends the function with its error, so a
    // half-filled identifier is never returned.
    for (size_t i = 0; i < 16; ++i)
        bytes[i] = TRY(decode_json_value<uint8_t>(value[i]));
    return bytes;
}

// A listener is identified by all three fields together. Removing id 1 under another event or from
// another web view therefore finds nothing.
struct Listener {
    std::string webview;
    std::string event;
    uint32_t id { 0 };
    // Supplies the ordering std::set needs, comparing web view, then event, then id.
    auto operator<=>(const Listener&) const = default;
};

class AppFamily {
public:
    AppFamily(std::shared_ptr<const AppConfig> config, FamilyHost& host, std::shared_ptr<ResourceTables> tables)
        : m_config(std::move(config))
        , m_host(host)
        , m_tables(std::move(tables))
    {
    }

    Result<Json> run(std::string_view command, const BridgeRequest& request)
    {
        if (command == "app_show" || command == "app_hide") {
            for (auto const& label : m_host.window_labels()) {
                // The labels are a list made beforehand, so a label may have no window by the time
                // it is looked up; such a label is skipped.
                if (auto* window = m_host.find_window(label))
                    command == "app_show" ? window->show() : window->hide();
            }
            return Json(nullptr);
        }
        if (command == "set_app_theme") {
            auto theme = TRY(required_arg<std::optional<Theme>>(request, command, "theme", decode_theme));
            for (auto const& label : m_host.window_labels()) {
                if (auto* window = m_host.find_window(label))
                    window->set_theme(theme);
            }
            return Json(nullptr);
        }
        if (command == "default_window_icon") {
            auto icon = m_config->resources.default_window_icon();
            // Copies the pixels, because the configuration is shared and const while the image
            // needs bytes it can own.
            auto image = TRY(image_from_rgba(std::vector(icon.rgba.begin(), icon.rgba.end()), icon.width, icon.height));
            return Json(TRY(m_tables->add(request.webview_label, std::move(image))));
        }
        // Web views keep their browsing data in directories; there are no identified data stores to list or remove.
        if (command == "fetch_data_store_identifiers")
            return Json::array();
        if (command == "remove_data_store") {
            // The decoded value is not used; decoding it first makes a malformed uuid report its
            // own error instead of "not found".
            TRY(required_arg<DataStoreIdentifier>(request, command, "uuid", decode_data_store_identifier));
            return make_error("data store not found: this platform keeps no identified data stores");
        }
        // There is no dock: windows are the application's only presence.
        if (command == "set_dock_visibility") {
            TRY(required_arg<bool>(request, command, "visible"));
            return Json(nullptr);
        }
        if (command == "register_listener") {
            auto event = TRY(required_arg<std::string>(request, command, "event"));
            // Only validates the handler. It runs before the counter moves, so a refused
            // registration uses up no id.
            TRY(required_arg<uint32_t>(request, command, "handler", [](const Json& value) -> Result<uint32_t> {
                if (!value.is_string())
                    return make_error(invalid_type_message(value, "a channel"));
                return parse_channel_string(value.get<std::string>());
            }));
            // The first id is 1. The counter is shared by all web views and events, so two
            // registrations for the same event still differ.
            uint32_t const id = ++m_last_listener_id;
            m_listeners.insert({ request.webview_label, std::move(event), id });
            return Json(id);
        }
        if (command == "remove_listener") {
            auto event = TRY(required_arg<std::string>(request, command, "event"));
            auto id = TRY(required_arg<uint32_t>(request, command, "id"));
            if (m_listeners.erase({ request.webview_label, event, id }) == 0)
                return make_error("listener " + std::to_string(id) + " of event " + event + " not found");
            return Json(nullptr);
        }
        return information(*m_config, command);
    }

private:
    std::shared_ptr<const AppConfig> m_config;
    // Held by reference, so the host must outlive every copy of the handler.
    FamilyHost& m_host;
    std::shared_ptr<ResourceTables> m_tables;
    std::set<Listener> m_listeners;
    uint32_t m_last_listener_id { 0 };
};

} // namespace

CommandFamily make_app_family(
    std::shared_ptr<const AppConfig> config, FamilyHost& host, std::shared_ptr<ResourceTables> tables)
{
    // Shared ownership lets copies of the handler work on the same listener set and id counter.
    auto family = std::make_shared<AppFamily>(std::move(config), host, std::move(tables));
    return CommandFamily {
        .name = "app",
        .page_script = {},
        .handler =
            [family](std::string_view command, BridgeRequest request, Responder responder) {
                auto result = family->run(command, request);
                if (!result)
                    return std::move(responder).error(result.error().message);
                std::move(responder).ok(to_json_text(*result));
            },
        .setup = {},
        .event_hook = {},
    };
}

} // namespace Brevon
