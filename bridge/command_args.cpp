/*
 * Splits plugin command names, finds arguments in a request's payload and words the messages for
 * those that are absent or of the wrong type. The argument templates in the header call
 * `look_up_arg` first, then decode the value or wrap one of the reasons built here.
 */
#include "bridge/command_args.h"

namespace Brevon {

// The returned views point into `full_command`, so its text must outlive them.
std::optional<PluginCommand> split_plugin_command(std::string_view full_command)
{
    if (!full_command.starts_with(PLUGIN_COMMAND_PREFIX))
        return std::nullopt;
    auto rest = full_command.substr(PLUGIN_COMMAND_PREFIX.size());
    auto bar = rest.find('|');
    if (bar == std::string_view::npos)
        return PluginCommand { rest, {} };
    auto command = rest.substr(bar + 1);
    // For "plugin:a|b|c", `rest` is "a|b|c" and `command` is "b|c", which is cut to "b". Without a
    // second bar `find` gives npos and the whole piece is kept.
    return PluginCommand { rest.substr(0, bar), command.substr(0, command.find('|')) };
}

std::string invalid_args_message(std::string_view command, std::string_view key, std::string_view reason)
{
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

std::string describe_json_value(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return "boolean `" + to_json_text(value) + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
        return "integer `" + to_json_text(value) + "`";
    case Json::value_t::number_float:
        return "floating point `" + to_json_text(value) + "`";
    case Json::value_t::string:
        // No backticks here, since the JSON text brings its own quotes.
        return "string " + to_json_text(value);
    case Json::value_t::array:
        return "sequence";
    case Json::value_t::object:
        return "map";
    case Json::value_t::binary:
        return "bytes";
    case Json::value_t::discarded:
        break;
    }
    return "value";
}

std::string invalid_type_message(const Json& found, std::string_view expected)
{
    return "invalid type: " + describe_json_value(found) + ", expected " + std::string(expected);
}

namespace Detail {

    // Sets `value` only for `Found`, and then to a member inside the request, so the request must
    // outlive the pointer. A payload that is not an object counts as `Absent`. A member holding
    // null is `Found`, and it is left to the caller to treat it as nothing.
    ArgLookup look_up_arg(const BridgeRequest& request, std::string_view key, const Json*& value)
    {
        if (request.payload.is_bytes)
            return ArgLookup::BytesPayload;
        auto const& json = request.payload.json;
        if (!json.is_object())
            return ArgLookup::Absent;
        auto entry = json.find(key);
        if (entry == json.end())
            return ArgLookup::Absent;
        value = &*entry;
        return ArgLookup::Found;
    }

    std::string missing_key_reason(std::string_view command, std::string_view key)
    {
        return "command " + std::string(command) + " missing required key " + std::string(key);
    }

    std::string bytes_payload_reason(std::string_view command, std::string_view key)
    {
        return "command " + std::string(command) + " expected a value for key " + std::string(key)
            + " but the IPC call used a bytes payload";
    }

} // namespace Detail

} // namespace Brevon
