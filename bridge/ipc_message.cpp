/*
 * Reads one posted message into an IpcMessage, or into an error that names the field at fault. The
 * text first becomes a JSON tree, with a payload of byte values held beside it. The object and
 * array forms are then reduced to the same six pointers into that tree, so the checks after that
 * are written once for both. Fields are checked in key order and the first problem ends the read.
 * Because the pointers refer to the tree, the payload is moved out of it last.
 */
#include "bridge/ipc_message.h"

#include <array>
#include <limits>

namespace Brevon {

namespace {

    constexpr size_t MESSAGE_FIELD_COUNT = 6;
    // Where the payload stands in the array form of a message.
    constexpr size_t PAYLOAD_POSITION = 3;

    std::unexpected<Error> missing_field(std::string_view key)
    {
        return make_error("missing field `" + std::string(key) + "`");
    }

    std::unexpected<Error> wrong_type(std::string_view field, std::string_view expected, const Json& found)
    {
        return make_error("invalid type for field `" + std::string(field) + "`: expected " + std::string(expected)
            + ", found " + found.type_name());
    }

    Result<std::string> read_string(const Json& value, std::string_view field)
    {
        if (!value.is_string())
            return wrong_type(field, "a string", value);
        return value.get<std::string>();
    }

    // The JSON reader gives -1 as a signed number and 1.5 or 1e20 as floating point: only an unsigned integer within
    // range is a callback id.
    Result<uint32_t> read_u32(const Json& value, std::string_view field)
    {
        constexpr std::string_view expected = "an unsigned 32-bit integer";
        // A value of another kind, such as the string "7", is a type error that names the kind
        // found; a number that does not fit is a value error that quotes the number.
        if (!value.is_number())
            return wrong_type(field, expected, value);
        // The unsigned test comes first so that a negative or fractional number is never converted
        // to uint64_t. 4294967295 passes and 4294967296 is refused.
        if (!value.is_number_unsigned() || value.get<uint64_t>() > std::numeric_limits<uint32_t>::max())
            return make_error("invalid value for field `" + std::string(field) + "`: expected " + std::string(expected)
                + ", found " + to_json_text(value));
        return static_cast<uint32_t>(value.get<uint64_t>());
    }

    struct Options {
        HeaderMap headers;
        bool custom_protocol_ipc_blocked { false };
    };

    Result<Options> read_options(const Json& value)
    {
        Options options;
        // An explicit null gives the same defaults as leaving the options out.
        if (value.is_null())
            return options;
        if (!value.is_object())
            return wrong_type(MESSAGE_OPTIONS_KEY, "an object", value);
        if (auto headers = value.find(OPTIONS_HEADERS_KEY); headers != value.end()) {
            auto const field = std::string(MESSAGE_OPTIONS_KEY) + "." + std::string(OPTIONS_HEADERS_KEY);
            if (!headers->is_object())
                return wrong_type(field, "a map of strings", *headers);
            for (auto const& [name, header_value] : headers->items()) {
                if (!header_value.is_string())
                    return wrong_type(field + "." + name, "a string", header_value);
                // If the map already holds an equal name, the later value replaces the earlier
                // one; nothing is joined here.
                options.headers.insert_or_assign(name, header_value.get<std::string>());
            }
        }
        if (auto blocked = value.find(OPTIONS_BLOCKED_KEY); blocked != value.end()) {
            if (!blocked->is_boolean())
                return wrong_type(
                    std::string(MESSAGE_OPTIONS_KEY) + "." + std::string(OPTIONS_BLOCKED_KEY), "a boolean", *blocked);
            options.custom_protocol_ipc_blocked = blocked->get<bool>();
        }
        return options;
    }

    // The six fields in key order; null marks a field that the message lacks.
    Result<std::array<const Json*, MESSAGE_FIELD_COUNT>> locate_fields(const Json& root)
    {
        static constexpr std::array<std::string_view, MESSAGE_FIELD_COUNT> keys { MESSAGE_CMD_KEY, MESSAGE_CALLBACK_KEY,
            MESSAGE_ERROR_KEY, MESSAGE_PAYLOAD_KEY, MESSAGE_OPTIONS_KEY, MESSAGE_INVOKE_KEY_KEY };
        // The braces set every pointer to null, which is what marks an absent key or a position
        // past the end of a short array.
        std::array<const Json*, MESSAGE_FIELD_COUNT> fields {};
        if (root.is_object()) {
            for (size_t i = 0; i < keys.size(); ++i) {
                if (auto entry = root.find(keys[i]); entry != root.end())
                    fields[i] = &*entry;
            }
            return fields;
        }
        if (root.is_array()) {
            // This bound also keeps the loop below inside `fields`. A shorter array passes: four
            // values leave the options and invoke key null, and the caller decides which of those
            // may be absent.
            if (root.size() > MESSAGE_FIELD_COUNT)
                return make_error("invalid length " + std::to_string(root.size()) + ", expected at most "
                    + std::to_string(MESSAGE_FIELD_COUNT) + " values");
            for (size_t i = 0; i < root.size(); ++i)
                fields[i] = &root[i];
            return fields;
        }
        return make_error(std::string("invalid type: expected an object or an array, found ") + root.type_name());
    }

} // namespace

Result<IpcMessage> parse_ipc_message(std::string_view text)
{
    // The payload is described by both key and position because the form of the message is not
    // known before it is parsed.
    auto parsed = TRY(parse_json_keeping_byte_list(text, MESSAGE_PAYLOAD_KEY, PAYLOAD_POSITION));
    auto& root = parsed.value;
    auto fields = TRY(locate_fields(root));
    auto const [cmd, callback, error, payload, options, invoke_key] = fields;

    IpcMessage message;
    if (!cmd)
        return missing_field(MESSAGE_CMD_KEY);
    // A key that is present with the value null is not missing: it gets here and fails as a wrong
    // type.
    message.cmd = TRY(read_string(*cmd, MESSAGE_CMD_KEY));
    if (!callback)
        return missing_field(MESSAGE_CALLBACK_KEY);
    message.callback = TRY(read_u32(*callback, MESSAGE_CALLBACK_KEY));
    if (!error)
        return missing_field(MESSAGE_ERROR_KEY);
    message.error = TRY(read_u32(*error, MESSAGE_ERROR_KEY));
    // Only presence is checked, so a JSON null is a valid payload.
    if (!payload)
        return missing_field(MESSAGE_PAYLOAD_KEY);
    if (options) {
        auto read = TRY(read_options(*options));
        message.headers = std::move(read.headers);
        message.custom_protocol_ipc_blocked = read.custom_protocol_ipc_blocked;
    }
    if (!invoke_key)
        return missing_field(MESSAGE_INVOKE_KEY_KEY);
    message.invoke_key = TRY(read_string(*invoke_key, MESSAGE_INVOKE_KEY_KEY));
    // The presence check above guarantees that the key or position exists, so the lookup cannot
    // insert a new entry. After this move `payload` points to a moved-from value.
    message.payload = std::move(root.is_object() ? root[std::string(MESSAGE_PAYLOAD_KEY)] : root[PAYLOAD_POSITION]);
    message.payload_bytes = std::move(parsed.bytes);
    return message;
}

} // namespace Brevon
