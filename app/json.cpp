#include "app/json.h"

#include "app/json_reader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <cmath>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include <malloc.h>
#include <simdjson.h>

namespace Brevon {

namespace {

    using Members = std::vector<std::pair<const std::string, Json>>;

    std::unexpected<Error> duplicate_field(std::string_view key)
    {
        return make_error("duplicate field `" + std::string(key) + "`");
    }

    // Turns collected members into an object value. The member vector is reserved first: growing it would copy every
    // member, since a pair with a const key cannot be moved without risk of throwing, and the copy of a deep value
    // recurses once per level.
    Json make_object(std::vector<std::pair<std::string, Json>>& collected)
    {
        Json object = Json::object();
        auto& members = static_cast<Members&>(object.get_ref<Json::object_t&>());
        members.reserve(collected.size());
        for (auto& [key, value] : collected)
            members.emplace_back(std::move(key), std::move(value));
        return object;
    }

    Json make_array(std::vector<Json>& items)
    {
        Json array = Json::array();
        array.get_ref<Json::array_t&>() = std::move(items);
        return array;
    }

    // Builds the value like the library's own DOM parser, and stops at a repeated key or at nesting deeper than the
    // limit. Containers are finished bottom-up from a stack of frames, so nothing here recurses. Linear, unlike a
    // parser callback.
    class StrictSax : public nlohmann::json_sax<Json> {
    public:
        enum class Keep { Values, Nothing };

        explicit StrictSax(Json& root, Keep keep = Keep::Values)
            : m_root(root)
            , m_keeps_values(keep == Keep::Values)
        {
        }

        bool null() override { return add(nullptr); }
        bool boolean(bool value) override { return add(value); }
        bool number_integer(number_integer_t value) override { return add(value); }
        bool number_unsigned(number_unsigned_t value) override { return add(value); }
        bool number_float(number_float_t value, const string_t&) override { return add(value); }
        bool string(string_t& value) override { return add(std::move(value)); }
        bool binary(binary_t& value) override { return add(Json::binary(std::move(value))); }

        bool start_object(std::size_t) override { return open(true); }
        bool key(string_t& key) override
        {
            auto& frame = m_frames.back();
            if (!frame.keys.insert(key).second) {
                m_error = duplicate_field(key).error().message;
                return false;
            }
            frame.pending_key = std::move(key);
            return true;
        }
        bool end_object() override { return close(); }
        bool start_array(std::size_t) override { return open(false); }
        bool end_array() override { return close(); }
        bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& exception) override
        {
            m_error = exception.what();
            // The library's messages start with "[json.exception.parse_error.101] "; keep the readable part.
            if (auto at = m_error.find("] "); m_error.starts_with("[json.exception") && at != std::string::npos)
                m_error.erase(0, at + 2);
            return false;
        }

        const std::string& error() const { return m_error; }

    private:
        struct Frame {
            bool is_object { false };
            std::vector<Json> items;
            std::vector<std::pair<std::string, Json>> members;
            std::unordered_set<std::string> keys;
            std::string pending_key;
        };

        bool open(bool is_object)
        {
            if (m_frames.size() >= MAX_JSON_DEPTH) {
                m_error = JSON_TOO_DEEP_MESSAGE;
                return false;
            }
            m_frames.emplace_back().is_object = is_object;
            return true;
        }
        bool close()
        {
            if (!m_keeps_values) {
                m_frames.pop_back();
                return true;
            }
            auto& frame = m_frames.back();
            Json value = frame.is_object ? make_object(frame.members) : make_array(frame.items);
            m_frames.pop_back();
            return add(std::move(value));
        }
        template<typename Value>
        bool add(Value&& value)
        {
            if (!m_keeps_values)
                return true;
            if (m_frames.empty()) {
                m_root = Json(std::forward<Value>(value));
                return true;
            }
            auto& frame = m_frames.back();
            if (frame.is_object)
                frame.members.emplace_back(std::move(frame.pending_key), Json(std::forward<Value>(value)));
            else
                frame.items.emplace_back(std::forward<Value>(value));
            return true;
        }

        Json& m_root;
        bool const m_keeps_values;
        std::vector<Frame> m_frames;
        std::string m_error;
    };

    void append_escape(std::string& out, unsigned char c)
    {
        switch (c) {
        case '"':
            out += "\\\"";
            return;
        case '\\':
            out += "\\\\";
            return;
        case '\b':
            out += "\\b";
            return;
        case '\f':
            out += "\\f";
            return;
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
        default: {
            constexpr std::string_view digits = "0123456789abcdef";
            out += "\\u00";
            out += digits[c >> 4];
            out += digits[c & 0xF];
        }
        }
    }

} // namespace

void append_json_string(std::string& out, std::string_view text)
{
    // Invalid UTF-8 is rare; the library's own writer decides how it is replaced.
    if (!simdjson::validate_utf8(text.data(), text.size())) {
        out += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
        return;
    }
    // Room for the text and a little of what follows it (a closing bracket, further members): a large string that
    // exactly filled the buffer would have the next character copy the whole text into a block twice the size.
    auto const needed = out.size() + text.size() + 2;
    if (needed > out.capacity())
        out.reserve(needed + needed / 16);
    out += '"';
    // Copies the runs between characters that need an escape in one piece each.
    auto const* at = text.data();
    auto const* const end = at + text.size();
    while (at < end) {
        auto const* run = at;
        at = Detail::find_string_special(at, end);
        out.append(run, static_cast<size_t>(at - run));
        if (at == end)
            break;
        append_escape(out, static_cast<unsigned char>(*at));
        ++at;
    }
    out += '"';
}

namespace {

    template<typename Number>
    void append_integer(std::string& out, Number number)
    {
        std::array<char, 24> buffer;
        auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
        out.append(buffer.data(), static_cast<size_t>(end - buffer.data()));
    }

    void append_float(std::string& out, double number)
    {
        if (!std::isfinite(number)) {
            out += "null";
            return;
        }
        // The library's shortest round-trip form, so that the text is the same as its own writer's.
        std::array<char, 64> buffer;
        auto* end = nlohmann::detail::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
        out.append(buffer.data(), static_cast<size_t>(end - buffer.data()));
    }

    class Writer {
    public:
        explicit Writer(std::string& out)
            : m_out(out)
        {
        }

        void write(const Json& root)
        {
            open(root);
            while (!m_frames.empty()) {
                auto& frame = m_frames.back();
                if (frame.container->is_array()) {
                    auto const& items = frame.container->get_ref<const Json::array_t&>();
                    if (frame.index == items.size()) {
                        m_out += ']';
                        m_frames.pop_back();
                        continue;
                    }
                    if (frame.index)
                        m_out += ',';
                    open(items[frame.index++]);
                    continue;
                }
                auto const& members = frame.container->get_ref<const Json::object_t&>();
                if (frame.index == members.size()) {
                    m_out += '}';
                    m_frames.pop_back();
                    continue;
                }
                if (frame.index)
                    m_out += ',';
                auto const& member = *(members.begin() + static_cast<std::ptrdiff_t>(frame.index++));
                append_json_string(m_out, member.first);
                m_out += ':';
                open(member.second);
            }
        }

    private:
        struct Frame {
            const Json* container;
            size_t index;
        };

        // Writes a scalar or an empty container whole; opens a frame for any other container.
        void open(const Json& value)
        {
            switch (value.type()) {
            case Json::value_t::array:
                if (value.empty()) {
                    m_out += "[]";
                    return;
                }
                m_out += '[';
                m_frames.push_back({ &value, 0 });
                return;
            case Json::value_t::object:
                if (value.empty()) {
                    m_out += "{}";
                    return;
                }
                m_out += '{';
                m_frames.push_back({ &value, 0 });
                return;
            case Json::value_t::string:
                return append_json_string(m_out, value.get_ref<const std::string&>());
            case Json::value_t::number_unsigned:
                return append_integer(m_out, *value.get_ptr<const Json::number_unsigned_t*>());
            case Json::value_t::number_integer:
                return append_integer(m_out, *value.get_ptr<const Json::number_integer_t*>());
            case Json::value_t::number_float:
                return append_float(m_out, *value.get_ptr<const Json::number_float_t*>());
            case Json::value_t::boolean:
                m_out += *value.get_ptr<const bool*>() ? "true" : "false";
                return;
            case Json::value_t::null:
                m_out += "null";
                return;
            case Json::value_t::binary:
            case Json::value_t::discarded:
                // Never read from a page: the library writes these few its own way.
                m_out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
                return;
            }
        }

        std::string& m_out;
        std::vector<Frame> m_frames;
    };

    std::optional<Error> check_framing(std::string_view text)
    {
        // The library accepts a byte order mark and stops at a NUL byte; a page's JSON has neither.
        if (text.starts_with("\xEF\xBB\xBF"))
            return Error { "expected value at line 1 column 1" };
        if (text.find('\0') != std::string_view::npos)
            return Error { "unexpected NUL byte in JSON text" };
        return std::nullopt;
    }

} // namespace

namespace {

    Result<Json> read_strictly(std::string_view text, StrictSax::Keep keep)
    {
        if (auto refused = check_framing(text))
            return std::unexpected(std::move(*refused));
        Json root;
        StrictSax sax(root, keep);
        bool parsed = false;
        try {
            parsed
                = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true, false);
        } catch (const std::exception& exception) {
            return make_error(exception.what());
        }
        if (!parsed)
            return make_error(sax.error().empty() ? std::string("invalid JSON") : sax.error());
        return root;
    }

    // Input the direct reader did not take. Most of it is malformed, so it is checked first without keeping any
    // value: a large body with a fault near its end must not be built up to the fault at the strict reader's cost
    // per value.
    Result<Json> read_what_the_direct_reader_left(std::string_view text)
    {
        TRY(read_strictly(text, StrictSax::Keep::Nothing));
        return read_strictly(text, StrictSax::Keep::Values);
    }

    std::optional<ByteBuffer> bytes_from_list(const Json& value)
    {
        if (!value.is_array())
            return std::nullopt;
        ByteBuffer bytes;
        auto* out = bytes.spare(value.size() + 1);
        for (auto const& item : value) {
            if (!item.is_number_unsigned() || item.get<Json::number_unsigned_t>() > 255)
                return std::nullopt;
            *out++ = static_cast<char>(item.get<Json::number_unsigned_t>());
        }
        bytes.commit(value.size());
        return bytes;
    }

} // namespace

Result<Json> parse_json_strict(std::string_view text)
{
    return read_strictly(text, StrictSax::Keep::Values);
}

Result<Json> parse_json(std::string_view text)
{
    if (auto refused = check_framing(text))
        return std::unexpected(std::move(*refused));
    try {
        if (auto value = Detail::read_json_directly(text))
            return std::move(*value);
    } catch (const std::exception&) {
        // Out of memory in the direct reader: the strict reader reports it, or manages with less.
    }
    return read_what_the_direct_reader_left(text);
}

Result<JsonWithBytes> parse_json_keeping_byte_list(std::string_view text, std::string_view key, size_t index)
{
    if (auto refused = check_framing(text))
        return std::unexpected(std::move(*refused));
    Detail::ByteListSlot slot { .key = key, .index = index, .is_the_value = false, .bytes = {} };
    try {
        if (auto value = Detail::read_json_directly(text, &slot))
            return JsonWithBytes { .value = std::move(*value), .bytes = std::move(slot.bytes) };
    } catch (const std::exception&) {
    }
    JsonWithBytes read { .value = TRY(read_what_the_direct_reader_left(text)), .bytes = {} };
    Json* list = nullptr;
    if (read.value.is_object()) {
        if (auto member = read.value.find(key); member != read.value.end())
            list = &*member;
    } else if (read.value.is_array() && index < read.value.size()) {
        list = &read.value[index];
    }
    if (list) {
        read.bytes = bytes_from_list(*list);
        if (read.bytes)
            *list = nullptr;
    }
    return read;
}

std::optional<JsonWithBytes> read_leading_json(std::string_view text, size_t depth, size_t& length)
{
    Detail::ByteListSlot slot { .key = {}, .index = 0, .is_the_value = true, .bytes = {} };
    if (auto value = Detail::read_json_prefix_directly(text, depth, length, &slot))
        return JsonWithBytes { .value = std::move(*value), .bytes = std::move(slot.bytes) };
    return std::nullopt;
}

std::string to_json_text(const Json& value)
{
    std::string out;
    Writer(out).write(value);
    return out;
}

std::string json_string_literal(std::string_view text)
{
    std::string out;
    append_json_string(out, text);
    return out;
}

void release_free_memory()
{
    malloc_trim(0);
}

} // namespace Brevon
