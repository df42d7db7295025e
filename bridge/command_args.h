#pragma once

#include "app/command_family.h"
#include "app/json.h"
#include "app/result.h"

#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace Brevon {

constexpr std::string_view PLUGIN_COMMAND_PREFIX = "plugin:";

// "plugin:<family>|<command>" split at the first two "|"-separated pieces; an absent second piece gives an empty
// command and further pieces are ignored. Nothing for a name without the prefix.
struct PluginCommand {
    std::string_view family;
    std::string_view command;
};
[[nodiscard]] std::optional<PluginCommand> split_plugin_command(std::string_view full_command);

// The rejection of an argument: "invalid args `<key>` for command `<command>`: <reason>".
[[nodiscard]] std::string invalid_args_message(std::string_view command, std::string_view key, std::string_view reason);

// How the JSON decoder names a value in its messages: "string \"x\"", "integer `5`", "map"...
[[nodiscard]] std::string describe_json_value(const Json&);

// "invalid type: <value>, expected <what>".
[[nodiscard]] std::string invalid_type_message(const Json& found, std::string_view expected);

// Decodes one argument value. Strings, booleans, integers (range-checked), floating point and raw JSON are built in;
// other types go through the JSON library's own conversion.
template<typename T>
[[nodiscard]] Result<T> decode_json_value(const Json& value)
{
    if constexpr (std::is_same_v<T, Json>) {
        return value;
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!value.is_string())
            return make_error(invalid_type_message(value, "a string"));
        return value.get<std::string>();
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!value.is_boolean())
            return make_error(invalid_type_message(value, "a boolean"));
        return value.get<bool>();
    } else if constexpr (std::is_integral_v<T>) {
        if (!value.is_number_integer())
            return make_error(invalid_type_message(value, "an integer"));
        bool const fits = value.is_number_unsigned() ? std::in_range<T>(value.get<uint64_t>())
                                                     : std::in_range<T>(value.get<int64_t>());
        if (!fits)
            return make_error("invalid value: " + describe_json_value(value) + ", expected an integer in range");
        return value.is_number_unsigned() ? static_cast<T>(value.get<uint64_t>())
                                          : static_cast<T>(value.get<int64_t>());
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!value.is_number())
            return make_error(invalid_type_message(value, "a number"));
        return value.get<T>();
    } else {
        try {
            return value.get<T>();
        } catch (const std::exception& exception) {
            return make_error(exception.what());
        }
    }
}

namespace Detail {

    enum class ArgLookup { Found, Absent, BytesPayload };
    [[nodiscard]] ArgLookup look_up_arg(const BridgeRequest&, std::string_view key, const Json*& value);
    [[nodiscard]] std::string missing_key_reason(std::string_view command, std::string_view key);
    [[nodiscard]] std::string bytes_payload_reason(std::string_view command, std::string_view key);

} // namespace Detail

// A required argument: the member `key` of the payload object, decoded by `decode`. `command` is the command part
// of the call's name. Fails with the invalid-args text for an absent key, a bytes payload or a wrong form.
template<typename T, typename Decode>
[[nodiscard]] Result<T> required_arg(
    const BridgeRequest& request, std::string_view command, std::string_view key, Decode&& decode)
{
    const Json* value = nullptr;
    switch (Detail::look_up_arg(request, key, value)) {
    case Detail::ArgLookup::BytesPayload:
        return make_error(invalid_args_message(command, key, Detail::bytes_payload_reason(command, key)));
    case Detail::ArgLookup::Absent:
        return make_error(invalid_args_message(command, key, Detail::missing_key_reason(command, key)));
    case Detail::ArgLookup::Found:
        break;
    }
    Result<T> decoded = std::invoke(decode, *value);
    if (!decoded)
        return make_error(invalid_args_message(command, key, decoded.error().message));
    return decoded;
}

template<typename T>
[[nodiscard]] Result<T> required_arg(const BridgeRequest& request, std::string_view command, std::string_view key)
{
    return required_arg<T>(request, command, key, [](const Json& value) { return decode_json_value<T>(value); });
}

// An optional argument: absent or null gives nothing; a bytes payload and a wrong form fail as for required_arg.
template<typename T, typename Decode>
[[nodiscard]] Result<std::optional<T>> optional_arg(
    const BridgeRequest& request, std::string_view command, std::string_view key, Decode&& decode)
{
    const Json* value = nullptr;
    switch (Detail::look_up_arg(request, key, value)) {
    case Detail::ArgLookup::BytesPayload:
        return make_error(invalid_args_message(command, key, Detail::bytes_payload_reason(command, key)));
    case Detail::ArgLookup::Absent:
        return std::optional<T>();
    case Detail::ArgLookup::Found:
        break;
    }
    if (value->is_null())
        return std::optional<T>();
    Result<T> decoded = std::invoke(decode, *value);
    if (!decoded)
        return make_error(invalid_args_message(command, key, decoded.error().message));
    return std::optional<T>(std::move(*decoded));
}

template<typename T>
[[nodiscard]] Result<std::optional<T>> optional_arg(
    const BridgeRequest& request, std::string_view command, std::string_view key)
{
    return optional_arg<T>(request, command, key, [](const Json& value) { return decode_json_value<T>(value); });
}

} // namespace Brevon
