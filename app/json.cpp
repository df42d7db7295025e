#include "app/json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <cmath>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include <emmintrin.h>
#include <malloc.h>
#include <simdjson.h>

namespace Brevon {

namespace {

    using Members = std::vector<std::pair<const std::string, Json>>;

    // Objects with fewer keys than this are checked for a repeated key by comparing with each earlier key; larger ones
    // through a hash set.
    constexpr size_t LINEAR_KEY_CHECK_LIMIT = 16;

    // Inputs up to this size are parsed with a parser kept by the thread, which keeps its buffers between calls;
    // larger ones with a parser of their own, whose buffers go when the parse is done.
    constexpr size_t KEPT_PARSER_CAPACITY = 1024 * 1024;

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
        explicit StrictSax(Json& root)
            : m_root(root)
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
            auto& frame = m_frames.back();
            Json value = frame.is_object ? make_object(frame.members) : make_array(frame.items);
            m_frames.pop_back();
            return add(std::move(value));
        }
        template<typename Value>
        bool add(Value&& value)
        {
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
        std::vector<Frame> m_frames;
        std::string m_error;
    };

    // Builds the value from the vectorised parser's document, in document order and without recursion. Gives
    // nothing for anything unusual (a repeated key, nesting past the limit, a negative zero, whose integer or
    // floating form the document no longer tells), which the strict reader then reads again for its exact result.
    class DocumentBuilder {
    public:
        std::optional<Json> build(simdjson::dom::element root)
        {
            if (!enter(root))
                return std::nullopt;
            while (!m_frames.empty()) {
                auto& frame = m_frames.back();
                simdjson::dom::element element;
                if (frame.is_object) {
                    if (frame.object_at == frame.object_end) {
                        finish();
                        continue;
                    }
                    auto const key = frame.object_at.key();
                    if (is_repeated_key(frame, key))
                        return std::nullopt;
                    frame.pending_key = key;
                    element = frame.object_at.value();
                    ++frame.object_at;
                } else {
                    if (frame.array_at == frame.array_end) {
                        finish();
                        continue;
                    }
                    element = *frame.array_at;
                    ++frame.array_at;
                }
                if (!enter(element))
                    return std::nullopt;
            }
            return std::move(m_root);
        }

    private:
        struct Frame {
            bool is_object { false };
            simdjson::dom::array::iterator array_at;
            simdjson::dom::array::iterator array_end;
            simdjson::dom::object::iterator object_at;
            simdjson::dom::object::iterator object_end;
            std::vector<Json> items;
            std::vector<std::pair<std::string, Json>> members;
            // Keys seen so far, as views into the document, which outlives the build: the first few in a list, all of
            // them in the set once the list is full.
            std::vector<std::string_view> first_keys;
            std::unordered_set<std::string_view> keys;
            std::string_view pending_key;
        };

        static bool is_repeated_key(Frame& frame, std::string_view key)
        {
            if (frame.keys.empty()) {
                for (auto earlier : frame.first_keys) {
                    if (earlier == key)
                        return true;
                }
                frame.first_keys.push_back(key);
                if (frame.first_keys.size() == LINEAR_KEY_CHECK_LIMIT)
                    frame.keys.insert(frame.first_keys.begin(), frame.first_keys.end());
                return false;
            }
            return !frame.keys.insert(key).second;
        }

        // The parser counts up to this many elements of a container; past it the count is not known.
        static constexpr size_t KNOWN_COUNT_LIMIT = 0xFFFFFF;

        // A scalar goes into its container (or is the root); a container opens a frame. False: read strictly.
        bool enter(simdjson::dom::element element)
        {
            using Type = simdjson::dom::element_type;
            switch (element.type()) {
            case Type::ARRAY: {
                if (m_frames.size() >= MAX_JSON_DEPTH)
                    return false;
                auto array = simdjson::dom::array(element);
                auto& frame = m_frames.emplace_back();
                frame.array_at = array.begin();
                frame.array_end = array.end();
                frame.items.reserve(std::min(array.size(), KNOWN_COUNT_LIMIT));
                return true;
            }
            case Type::OBJECT: {
                if (m_frames.size() >= MAX_JSON_DEPTH)
                    return false;
                auto object = simdjson::dom::object(element);
                auto& frame = m_frames.emplace_back();
                frame.is_object = true;
                frame.object_at = object.begin();
                frame.object_end = object.end();
                frame.members.reserve(std::min(object.size(), KNOWN_COUNT_LIMIT));
                return true;
            }
            case Type::INT64: {
                auto const number = int64_t(element);
                // The library reads a number without a minus sign as unsigned.
                if (number >= 0)
                    put(static_cast<Json::number_unsigned_t>(number));
                else
                    put(static_cast<Json::number_integer_t>(number));
                return true;
            }
            case Type::UINT64:
                put(static_cast<Json::number_unsigned_t>(uint64_t(element)));
                return true;
            case Type::DOUBLE: {
                auto const number = double(element);
                if (number == 0 && std::signbit(number))
                    return false;
                put(number);
                return true;
            }
            case Type::STRING:
                put(std::string(std::string_view(element)));
                return true;
            case Type::BOOL:
                put(bool(element));
                return true;
            case Type::NULL_VALUE:
                put(nullptr);
                return true;
            }
            return false;
        }

        // Adds a value to the innermost container, or makes it the root.
        template<typename Value>
        void put(Value&& value)
        {
            if (m_frames.empty()) {
                m_root = Json(std::forward<Value>(value));
                return;
            }
            auto& frame = m_frames.back();
            if (frame.is_object)
                frame.members.emplace_back(std::string(frame.pending_key), std::forward<Value>(value));
            else
                frame.items.emplace_back(std::forward<Value>(value));
        }

        void finish()
        {
            auto& frame = m_frames.back();
            Json value = frame.is_object ? make_object(frame.members) : make_array(frame.items);
            m_frames.pop_back();
            put(std::move(value));
        }

        Json m_root;
        std::vector<Frame> m_frames;
    };

    std::optional<Json> parse_with(simdjson::dom::parser& parser, std::string_view text)
    {
        simdjson::dom::element root;
        if (parser.parse(text.data(), text.size()).get(root) != simdjson::SUCCESS)
            return std::nullopt;
        return DocumentBuilder().build(root);
    }

    // The vectorised parser reads "-0" as the integer 0, which the strict reader gives as a signed integer and the
    // fast path would give as an unsigned one. Such input (or text in a string that looks like it) is left to the
    // strict reader.
    bool may_hold_negative_zero_integer(std::string_view text)
    {
        auto const* const begin = text.data();
        auto const* const end = begin + text.size();
        for (auto const* at = begin; at < end; ++at) {
            at = static_cast<const char*>(memchr(at, '-', static_cast<size_t>(end - at)));
            if (!at)
                return false;
            if (at + 1 == end || at[1] != '0')
                continue;
            constexpr std::string_view before_value = "[,: \t\n\r";
            constexpr std::string_view number_goes_on = ".eE0123456789";
            bool const starts_value = at == begin || before_value.find(at[-1]) != std::string_view::npos;
            bool const ends_there = at + 2 == end || number_goes_on.find(at[2]) == std::string_view::npos;
            if (starts_value && ends_there)
                return true;
        }
        return false;
    }

    std::optional<Json> parse_fast(std::string_view text)
    {
        if (may_hold_negative_zero_integer(text))
            return std::nullopt;
        // One more level than the limit, so that input just past it reaches the strict reader for its error text.
        constexpr size_t PARSER_DEPTH = MAX_JSON_DEPTH + 1;
        if (text.size() > KEPT_PARSER_CAPACITY) {
            simdjson::dom::parser parser(text.size());
            if (parser.allocate(text.size(), PARSER_DEPTH) != simdjson::SUCCESS)
                return std::nullopt;
            return parse_with(parser, text);
        }
        thread_local simdjson::dom::parser parser(KEPT_PARSER_CAPACITY);
        if (parser.max_depth() != PARSER_DEPTH
            && parser.allocate(KEPT_PARSER_CAPACITY, PARSER_DEPTH) != simdjson::SUCCESS)
            return std::nullopt;
        return parse_with(parser, text);
    }

    // Characters a string literal cannot hold as they are: the quote, the backslash and the controls.
    constexpr std::array<bool, 256> NEEDS_ESCAPE = [] {
        std::array<bool, 256> table {};
        for (size_t c = 0; c < 0x20; ++c)
            table[c] = true;
        table['"'] = true;
        table['\\'] = true;
        return table;
    }();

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

    // The first character at or after `at` that needs an escape, or `end`; sixteen bytes at a time.
    const char* skip_plain_characters(const char* at, const char* end)
    {
        auto const quote = _mm_set1_epi8('"');
        auto const backslash = _mm_set1_epi8('\\');
        auto const last_control = _mm_set1_epi8(0x1F);
        while (end - at >= 16) {
            auto const bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            // A byte is a control when its unsigned maximum with 0x1F is 0x1F itself.
            auto const escaped = _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash));
            auto const control = _mm_cmpeq_epi8(_mm_max_epu8(bytes, last_control), last_control);
            auto const special = _mm_or_si128(escaped, control);
            auto const mask = static_cast<unsigned>(_mm_movemask_epi8(special));
            if (mask)
                return at + __builtin_ctz(mask);
            at += 16;
        }
        while (at < end && !NEEDS_ESCAPE[static_cast<unsigned char>(*at)])
            ++at;
        return at;
    }

    void append_string(std::string& out, std::string_view text)
    {
        // Invalid UTF-8 is rare; the library's own writer decides how it is replaced.
        if (!simdjson::validate_utf8(text.data(), text.size())) {
            out += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
            return;
        }
        out.reserve(out.size() + text.size() + 2);
        out += '"';
        // Copies the runs between characters that need an escape in one piece each.
        auto const* at = text.data();
        auto const* const end = at + text.size();
        while (at < end) {
            auto const* run = at;
            at = skip_plain_characters(at, end);
            out.append(run, static_cast<size_t>(at - run));
            if (at == end)
                break;
            append_escape(out, static_cast<unsigned char>(*at));
            ++at;
        }
        out += '"';
    }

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
                append_string(m_out, member.first);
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
                return append_string(m_out, value.get_ref<const std::string&>());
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

Result<Json> parse_json_strict(std::string_view text)
{
    if (auto refused = check_framing(text))
        return std::unexpected(std::move(*refused));
    Json root;
    StrictSax sax(root);
    bool parsed = false;
    try {
        parsed = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true, false);
    } catch (const std::exception& exception) {
        return make_error(exception.what());
    }
    if (!parsed)
        return make_error(sax.error().empty() ? std::string("invalid JSON") : sax.error());
    return root;
}

Result<Json> parse_json(std::string_view text)
{
    if (auto refused = check_framing(text))
        return std::unexpected(std::move(*refused));
    try {
        if (auto value = parse_fast(text))
            return std::move(*value);
    } catch (const std::exception&) {
        // Out of memory in the fast path: the strict reader reports it, or manages with less.
    }
    return parse_json_strict(text);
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
    append_string(out, text);
    return out;
}

void release_free_memory()
{
    malloc_trim(0);
}

} // namespace Brevon
