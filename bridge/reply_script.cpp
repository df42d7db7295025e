#include "bridge/reply_script.h"

#include "bridge/ipc_request.h"

#include <emmintrin.h>

namespace Brevon {

namespace {

    constexpr std::string_view RUN_CALLBACK_PREFIX = "window.__NATIVE_INTERNALS__.runCallback(";
    constexpr std::string_view JSON_PARSE_OPEN = "JSON.parse('";
    constexpr std::string_view JSON_PARSE_CLOSE = "')";

    std::string wrap_channel_value(std::string value, std::optional<uint32_t> index)
    {
        if (!index)
            return value;
        return "{ message: " + value + ", index: " + std::to_string(*index) + " }";
    }

    std::string run_callback(uint32_t id, std::string_view argument)
    {
        std::string script;
        script.reserve(RUN_CALLBACK_PREFIX.size() + argument.size() + 16);
        script += RUN_CALLBACK_PREFIX;
        script += std::to_string(id);
        script += ", ";
        script += argument;
        script += ')';
        return script;
    }

} // namespace

bool is_structured_json(std::string_view json)
{
    return json.starts_with('{') || json.starts_with('[');
}

namespace {

    // The first backslash or single quote at or after `at`, or `end`; sixteen bytes at a time.
    const char* find_quotable(const char* at, const char* end)
    {
        auto const backslash = _mm_set1_epi8('\\');
        auto const quote = _mm_set1_epi8('\'');
        while (end - at >= 16) {
            auto const bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            auto const mask = static_cast<unsigned>(
                _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, backslash), _mm_cmpeq_epi8(bytes, quote))));
            if (mask)
                return at + __builtin_ctz(mask);
            at += 16;
        }
        while (at < end && *at != '\\' && *at != '\'')
            ++at;
        return at;
    }

    // How a JSON text goes into a callback argument: as it is, or wrapped as JSON.parse('<text>') with backslashes
    // and single quotes escaped (large objects and arrays, unless that form would be too large).
    struct ArgumentForm {
        bool is_wrapped { false };
        size_t size { 0 };
    };

    ArgumentForm callback_argument_form(std::string_view json, size_t size_limit)
    {
        if (json.size() <= JSON_PARSE_WRAP_THRESHOLD || !is_structured_json(json))
            return { .is_wrapped = false, .size = json.size() };
        auto const* const end = json.data() + json.size();
        size_t escapes = 0;
        for (auto const* at = find_quotable(json.data(), end); at < end; at = find_quotable(at + 1, end))
            ++escapes;
        auto const wrapped_size = JSON_PARSE_OPEN.size() + json.size() + escapes + JSON_PARSE_CLOSE.size();
        if (wrapped_size >= size_limit)
            return { .is_wrapped = false, .size = json.size() };
        return { .is_wrapped = true, .size = wrapped_size };
    }

    // Appends the callback argument for a JSON text in the form given; the caller has made room for it.
    void append_callback_argument(std::string& out, std::string_view json, ArgumentForm form)
    {
        if (!form.is_wrapped) {
            out += json;
            return;
        }
        out += JSON_PARSE_OPEN;
        // Copies the runs between the characters to escape in one piece each.
        auto const* const end = json.data() + json.size();
        for (auto const* at = json.data(); at < end;) {
            auto const* const run = at;
            at = find_quotable(at, end);
            out.append(run, static_cast<size_t>(at - run));
            if (at == end)
                break;
            out += '\\';
            out += *at++;
        }
        out += JSON_PARSE_CLOSE;
    }

} // namespace

std::string callback_argument(std::string_view json, size_t size_limit)
{
    auto const form = callback_argument_form(json, size_limit);
    std::string argument;
    argument.reserve(form.size);
    append_callback_argument(argument, json, form);
    return argument;
}

std::string callback_script(uint32_t id, std::string_view json)
{
    // The script is written in one buffer, sized for the whole script first: the reply's text is copied once, into
    // it, and a buffer filled to the last byte by the argument never has to grow for the closing parenthesis.
    auto const form = callback_argument_form(json, MAX_WRAPPED_ARGUMENT_SIZE);
    auto const id_text = std::to_string(id);
    std::string script;
    script.reserve(RUN_CALLBACK_PREFIX.size() + id_text.size() + 2 + form.size + 1);
    script += RUN_CALLBACK_PREFIX;
    script += id_text;
    script += ", ";
    append_callback_argument(script, json, form);
    script += ')';
    return script;
}

std::string bytes_as_json_array(std::string_view bytes)
{
    std::string array;
    array.reserve(bytes.size() * 4 + 2);
    array += '[';
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i)
            array += ',';
        array += std::to_string(static_cast<unsigned char>(bytes[i]));
    }
    array += ']';
    return array;
}

std::string channel_bytes_script(uint32_t id, std::string_view bytes, std::optional<uint32_t> index)
{
    return run_callback(id, wrap_channel_value("new Uint8Array(" + bytes_as_json_array(bytes) + ").buffer", index));
}

std::string channel_json_script(uint32_t id, std::string_view json, std::optional<uint32_t> index)
{
    return run_callback(id, wrap_channel_value(std::string(json), index));
}

std::string channel_fetch_script(uint32_t id, uint32_t data_id, std::optional<uint32_t> index)
{
    return "window.__NATIVE_INTERNALS__.invoke('" + std::string(CHANNEL_FETCH_COMMAND) + "', null, { headers: { '"
        + std::string(CHANNEL_ID_HEADER) + "': '" + std::to_string(data_id) + "' } }).then((response) => "
        + run_callback(id, wrap_channel_value("response", index)) + ").catch(console.error)";
}

Result<uint32_t> parse_channel_string(std::string_view text)
{
    if (!text.starts_with(CHANNEL_PREFIX))
        return make_error(std::string(INVALID_CHANNEL_STRING_MESSAGE));
    auto id = parse_decimal_u32(text.substr(CHANNEL_PREFIX.size()));
    if (!id)
        return make_error(std::string(INVALID_CHANNEL_ID_MESSAGE));
    return *id;
}

} // namespace Brevon
