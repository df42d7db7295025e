/*
 * Reads the text of one posted call into an IpcMessage by one of two routes. A single-pass reader
 * tries a narrow form first and gives nothing, never an error text, for whatever it does not
 * recognise. The full reading then starts again from the same text: it parses a JSON tree, locates
 * the six fields in the object or array form and checks them in key order, so the first bad field
 * decides the error. Whatever the shortcut accepts must give the same message by both routes, so a
 * change to one usually needs a matching change to the other.
 */
#include "bridge/ipc_message.h"

#include <array>
#include <limits>

#include <glib.h>

namespace Brevon {

namespace {

    // Sets the longest array form, the size of both key tables and the width of the `seen` mask,
    // so a new field has to be added to all of these together.
    constexpr size_t MESSAGE_FIELD_COUNT = 6;
    // Where the payload stands in the array form of a message.
    constexpr size_t PAYLOAD_POSITION = 3;

    std::unexpected<Error> missing_field(std::string_view key)
    {
        return make_error("missing field `" + std::string(key) + "`");
    }

    // Names only the type that was found, not the value, so a mistyped invoke key does not end up
    // in the error text.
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
        // A value that is no number is a type error, while a number outside the range is a value
        // error that shows the number: "7" in quotes gives the first, 4294967296 the second.
        if (!value.is_number())
            return wrong_type(field, expected, value);
        // The unsigned test has to come before the conversion: converting 1.5 would drop the
        // fraction and let it pass as 1.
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
        // An explicit null means the same as absent options: no headers and the custom scheme not
        // blocked.
        if (value.is_null())
            return options;
        if (!value.is_object())
            return wrong_type(MESSAGE_OPTIONS_KEY, "an object", value);
        // Only the two known keys are looked up, so other keys in the options are ignored whatever
        // their values.
        if (auto headers = value.find(OPTIONS_HEADERS_KEY); headers != value.end()) {
            auto const field = std::string(MESSAGE_OPTIONS_KEY) + "." + std::string(OPTIONS_HEADERS_KEY);
            if (!headers->is_object())
                return wrong_type(field, "a map of strings", *headers);
            for (auto const& [name, header_value] : headers->items()) {
                if (!header_value.is_string())
                    return wrong_type(field + "." + name, "a string", header_value);
                // The map finds "X-One" under "x-one", so two JSON keys that differ only in case
                // can name one header; the one visited later then replaces the earlier.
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
        // The order matters: index i is the key's place here and also its position in the array
        // form, and the caller unpacks the result in the same order.
        static constexpr std::array<std::string_view, MESSAGE_FIELD_COUNT> keys { MESSAGE_CMD_KEY, MESSAGE_CALLBACK_KEY,
            MESSAGE_ERROR_KEY, MESSAGE_PAYLOAD_KEY, MESSAGE_OPTIONS_KEY, MESSAGE_INVOKE_KEY_KEY };
        std::array<const Json*, MESSAGE_FIELD_COUNT> fields {};
        if (root.is_object()) {
            for (size_t i = 0; i < keys.size(); ++i) {
                // The pointers lead into `root`, which must outlive them unchanged. A field whose
                // value is JSON null gets a real pointer, so it counts as present.
                if (auto entry = root.find(keys[i]); entry != root.end())
                    fields[i] = &*entry;
            }
            return fields;
        }
        if (root.is_array()) {
            if (root.size() > MESSAGE_FIELD_COUNT)
                return make_error("invalid length " + std::to_string(root.size()) + ", expected at most "
                    + std::to_string(MESSAGE_FIELD_COUNT) + " values");
            // A short array is accepted here and leaves its last entries null. ["cmd", 1, 2] fills
            // entries 0 to 2, and the caller then reports the payload as missing.
            for (size_t i = 0; i < root.size(); ++i)
                fields[i] = &root[i];
            return fields;
        }
        return make_error(std::string("invalid type: expected an object or an array, found ") + root.type_name());
    }

    // The form the page's own transport posts, read in one pass that builds nothing but the payload: an object with
    // each key at most once and no other key, the command and the invoke key as plain ASCII without escapes, the ids
    // as plain digits, and options that say at most whether the custom scheme is blocked. Gives nothing for anything
    // else, errors included; the full reading then reads that for the exact result, and for this form it gives the
    // same message.
    class PageFormReader {
    public:
        // Keeps only a view, so the text must outlive the reader.
        explicit PageFormReader(std::string_view text)
            : m_text(text)
        {
        }

        std::optional<IpcMessage> read()
        {
            IpcMessage message;
            // One bit for each field already read, bit 0 for the command up to bit 5 for the
            // invoke key.
            unsigned seen = 0;
            skip_white_space();
            if (!take('{'))
                return std::nullopt;
            // A key is required after "{" and after each comma, so both "{}" and a trailing comma
            // end the shortcut.
            do {
                skip_white_space();
                std::string_view key;
                if (!read_plain_string(key))
                    return std::nullopt;
                skip_white_space();
                if (!take(':'))
                    return std::nullopt;
                skip_white_space();
                auto const field = field_of(key);
                // A repeated key must not overwrite the first value: the full reading refuses it
                // as a duplicate, so the shortcut has to leave such a text alone.
                if (!field || (seen & bit(*field)))
                    return std::nullopt;
                seen |= bit(*field);
                if (!read_field(*field, message))
                    return std::nullopt;
                skip_white_space();
            } while (take(','));
            if (!take('}'))
                return std::nullopt;
            skip_white_space();
            // Text after the object ends the shortcut, and so does a missing field other than the
            // options. All six bits make 63; without options `seen` is 47, and 47 | 16 is 63
            // again. Without the payload it is 55 and fails.
            if (m_at != m_text.size() || (seen | bit(Field::Options)) != (1u << MESSAGE_FIELD_COUNT) - 1)
                return std::nullopt;
            return message;
        }

    private:
        // Field numbers, in the order of the array form.
        enum class Field : unsigned { Cmd, Callback, Error, Payload, Options, InvokeKey };

        static unsigned bit(Field field) { return 1u << static_cast<unsigned>(field); }

        // The index is cast straight to Field, so this table and the enumerators must keep the
        // same order.
        static std::optional<Field> field_of(std::string_view key)
        {
            static constexpr std::array<std::string_view, MESSAGE_FIELD_COUNT> keys { MESSAGE_CMD_KEY,
                MESSAGE_CALLBACK_KEY, MESSAGE_ERROR_KEY, MESSAGE_PAYLOAD_KEY, MESSAGE_OPTIONS_KEY,
                MESSAGE_INVOKE_KEY_KEY };
            for (unsigned i = 0; i < keys.size(); ++i) {
                if (keys[i] == key)
                    return static_cast<Field>(i);
            }
            return std::nullopt;
        }

        bool read_field(Field field, IpcMessage& message)
        {
            std::string_view text;
            switch (field) {
            case Field::Cmd:
                if (!read_plain_string(text))
                    return false;
                // Copies the characters out of the view, so the finished message does not depend
                // on the input text.
                message.cmd = text;
                return true;
            case Field::Callback:
                return read_id(message.callback);
            case Field::Error:
                return read_id(message.error);
            case Field::Payload: {
                // Where the payload ends is known only once it is read; `length` then moves the
                // position past it, to the comma or brace that read() expects.
                size_t length = 0;
                // The payload is a member of the message, one level down.
                auto payload = read_leading_json(m_text.substr(m_at), 1, length);
                if (!payload)
                    return false;
                m_at += length;
                message.payload = std::move(payload->value);
                message.payload_bytes = std::move(payload->bytes);
                return true;
            }
            case Field::Options:
                return read_options(message.custom_protocol_ipc_blocked);
            case Field::InvokeKey:
                if (!read_plain_string(text))
                    return false;
                message.invoke_key = text;
                return true;
            }
            return false;
        }

        // null, {} or {"customProtocolIpcBlocked": true or false}.
        bool read_options(bool& blocked)
        {
            // Leaves `blocked` at the default it came with, which is false in a fresh message.
            if (take_word("null"))
                return true;
            if (!take('{'))
                return false;
            skip_white_space();
            if (take('}'))
                return true;
            std::string_view key;
            if (!read_plain_string(key) || key != OPTIONS_BLOCKED_KEY)
                return false;
            skip_white_space();
            if (!take(':'))
                return false;
            skip_white_space();
            if (take_word("true"))
                blocked = true;
            else if (!take_word("false"))
                return false;
            skip_white_space();
            // Only one key fits: a second one brings a comma where "}" must stand, so a repeated
            // flag or added headers go to the full reading.
            return take('}');
        }

        // A quoted run of ASCII without a control character or a backslash, as a view of the text.
        bool read_plain_string(std::string_view& out)
        {
            if (!take('"'))
                return false;
            auto const start = m_at;
            while (m_at < m_text.size()) {
                auto const c = static_cast<unsigned char>(m_text[m_at]);
                if (c == '"') {
                    // The length uses the position before the increment, so the view ends ahead of
                    // the closing quote and the reader stands after it. For "cmd" in quotes at the
                    // start of a text, `start` is 1, the quote is at 4, the view has 3 characters
                    // and `m_at` becomes 5.
                    out = m_text.substr(start, m_at++ - start);
                    return true;
                }
                // An escape would need decoding and a byte from 0x80 up a UTF-8 check, and neither
                // is done here. The cast to unsigned char above matters, since a signed char could
                // not reach 0x80.
                if (c == '\\' || c < 0x20 || c >= 0x80)
                    return false;
                ++m_at;
            }
            return false;
        }

        // 0, or up to ten digits without a leading zero, within 32 bits. A fraction or an exponent after them fails
        // where the message then wants a separator or its end.
        bool read_id(uint32_t& out)
        {
            auto const start = m_at;
            uint64_t value = 0;
            // The loop has no limit, so `value` can wrap on a very long run of digits; the digit
            // count below refuses such a run whatever the value came to.
            while (m_at < m_text.size() && g_ascii_isdigit(m_text[m_at]))
                value = value * 10 + static_cast<uint64_t>(m_text[m_at++] - '0');
            auto const digits = m_at - start;
            // Ten digits fit easily in 64 bits, so the range test is exact for them: 4294967296
            // fails on its value, 12345678901 on its eleven digits. A leading zero is refused
            // because JSON does not allow it.
            if (digits == 0 || digits > 10 || (digits > 1 && m_text[start] == '0')
                || value > std::numeric_limits<uint32_t>::max())
                return false;
            out = static_cast<uint32_t>(value);
            return true;
        }

        bool take(char c)
        {
            if (m_at >= m_text.size() || m_text[m_at] != c)
                return false;
            ++m_at;
            return true;
        }

        // Does not look at what follows the word. "nullx" passes here and fails in the caller,
        // which then wants a comma or a brace.
        bool take_word(std::string_view word)
        {
            if (!m_text.substr(m_at).starts_with(word))
                return false;
            m_at += word.size();
            return true;
        }

        // Exactly the four characters JSON allows between tokens; a wider test such as isspace()
        // would also accept a vertical tab.
        void skip_white_space()
        {
            while (m_at < m_text.size()
                && (m_text[m_at] == ' ' || m_text[m_at] == '\n' || m_text[m_at] == '\r' || m_text[m_at] == '\t'))
                ++m_at;
        }

        std::string_view const m_text;
        // Must not pass the end of the text, because substr() throws for a start beyond it.
        size_t m_at { 0 };
    };

} // namespace

Result<IpcMessage> parse_ipc_message(std::string_view text)
{
    try {
        if (auto message = PageFormReader(text).read())
            return std::move(*message);
    } catch (const std::exception&) {
        // Out of memory: the full reading reports it, or manages with less.
    }
    return parse_ipc_message_in_full(text);
}

Result<IpcMessage> parse_ipc_message_in_full(std::string_view text)
{
    // Takes both the key and the position, as the form is not known yet. Syntax errors and
    // repeated keys have to be found here, since the lookup below sees at most one entry for a
    // key.
    auto parsed = TRY(parse_json_keeping_byte_list(text, MESSAGE_PAYLOAD_KEY, PAYLOAD_POSITION));
    auto& root = parsed.value;
    auto fields = TRY(locate_fields(root));
    auto const [cmd, callback, error, payload, options, invoke_key] = fields;

    IpcMessage message;
    if (!cmd)
        return missing_field(MESSAGE_CMD_KEY);
    message.cmd = TRY(read_string(*cmd, MESSAGE_CMD_KEY));
    if (!callback)
        return missing_field(MESSAGE_CALLBACK_KEY);
    message.callback = TRY(read_u32(*callback, MESSAGE_CALLBACK_KEY));
    if (!error)
        return missing_field(MESSAGE_ERROR_KEY);
    message.error = TRY(read_u32(*error, MESSAGE_ERROR_KEY));
    // Tested here for its place in the error order but moved out only at the end. A list kept as
    // bytes leaves a null value in the tree, so it still counts as present.
    if (!payload)
        return missing_field(MESSAGE_PAYLOAD_KEY);
    // The options are the one field that may be absent; the defaults of the message then stand.
    if (options) {
        auto read = TRY(read_options(*options));
        message.headers = std::move(read.headers);
        message.custom_protocol_ipc_blocked = read.custom_protocol_ipc_blocked;
    }
    if (!invoke_key)
        return missing_field(MESSAGE_INVOKE_KEY_KEY);
    message.invoke_key = TRY(read_string(*invoke_key, MESSAGE_INVOKE_KEY_KEY));
    // The located pointer is const, so the payload is reached through `root` again and moved
    // instead of copied. It is known to exist by now, so the lookup does not add an entry. This
    // comes last because it empties part of the tree that `fields` points into.
    message.payload = std::move(root.is_object() ? root[std::string(MESSAGE_PAYLOAD_KEY)] : root[PAYLOAD_POSITION]);
    message.payload_bytes = std::move(parsed.bytes);
    return message;
}

} // namespace Brevon
