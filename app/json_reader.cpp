#include "app/json_reader.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <emmintrin.h>
#include <simdjson.h>

namespace Brevon::Detail {

namespace {

    // Objects with fewer keys than this are checked for a repeated key against each earlier key; larger ones through
    // a hash set.
    constexpr size_t LINEAR_KEY_CHECK_LIMIT = 16;

    // False for the NUL that peek() gives at the end of the text, so the digit loops below stop
    // there by themselves.
    bool is_digit(char c) { return c >= '0' && c <= '9'; }

    int hex_value(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // The code point must be a valid one and no surrogate, which read_escape() sees to. Example:
    // 0xE9 lies between 0x80 and 0x7FF, so it becomes 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
    void append_utf8(std::string& out, uint32_t code_point)
    {
        if (code_point < 0x80) {
            out += static_cast<char>(code_point);
        } else if (code_point < 0x800) {
            out += static_cast<char>(0xC0 | (code_point >> 6));
            out += static_cast<char>(0x80 | (code_point & 0x3F));
        } else if (code_point < 0x10000) {
            out += static_cast<char>(0xE0 | (code_point >> 12));
            out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code_point & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code_point >> 18));
            out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code_point & 0x3F));
        }
    }

    class DirectReader {
    public:
        // With `depth` levels open around the text, and `ends_anywhere` when the value may be followed by more.
        DirectReader(std::string_view text, ByteListSlot* slot, size_t depth = 0, bool ends_anywhere = false)
            : m_at(text.data())
            , m_end(text.data() + text.size())
            , m_slot(slot)
            , m_depth(depth)
            , m_ends_anywhere(ends_anywhere)
        {
        }

        // Just past the value (and the white space after it) once read() has given one.
        const char* position() const { return m_at; }

        std::optional<Json> read()
        {
            while (true) {
                // A value is expected here.
                skip_white_space();
                auto const c = peek();
                if (c == '[' || c == '{') {
                    if (m_depth + m_frames.size() >= MAX_JSON_DEPTH)
                        return std::nullopt;
                    ++m_at;
                    if (c == '[' && is_byte_list_slot() && read_byte_list()) {
                        deliver(Json(nullptr));
                    } else if (skip_white_space(); peek() == (c == '{' ? '}' : ']')) {
                        // An empty container needs no frame.
                        ++m_at;
                        deliver(c == '{' ? Json::object() : Json::array());
                    } else {
                        auto& frame = m_frames.emplace_back();
                        frame.is_object = c == '{';
                        if (frame.is_object && !read_key())
                            return std::nullopt;
                        continue;
                    }
                } else {
                    Json scalar;
                    if (!read_scalar(scalar))
                        return std::nullopt;
                    deliver(std::move(scalar));
                }

                // A value has ended: close containers until one goes on with another element.
                while (true) {
                    skip_white_space();
                    if (m_frames.empty()) {
                        if (m_at != m_end && !m_ends_anywhere)
                            return std::nullopt;
                        return std::move(m_root);
                    }
                    bool const is_object = m_frames.back().is_object;
                    auto const next = peek();
                    if (next == ',') {
                        ++m_at;
                        if (is_object) {
                            skip_white_space();
                            if (!read_key())
                                return std::nullopt;
                        }
                        break;
                    }
                    if (next != (is_object ? '}' : ']'))
                        return std::nullopt;
                    ++m_at;
                    close_frame();
                }
            }
        }

    private:
        // An array uses only `items`. In an object, `pending_key` is the key whose value is being
        // read, and `keys` stays empty until the object has LINEAR_KEY_CHECK_LIMIT members.
        struct Frame {
            bool is_object { false };
            std::vector<Json> items;
            std::vector<std::pair<std::string, Json>> members;
            std::unordered_set<std::string> keys;
            std::string pending_key;
        };

        // NUL stands for the end: no JSON text holds one outside a string, where it is refused anyway.
        char peek() const { return m_at < m_end ? *m_at : '\0'; }

        void skip_white_space()
        {
            while (m_at < m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t'))
                ++m_at;
        }

        // Moving the pending key out leaves it in no particular state, which is harmless:
        // read_string() clears it before the next key.
        void deliver(Json value)
        {
            if (m_frames.empty()) {
                m_root = std::move(value);
                return;
            }
            auto& frame = m_frames.back();
            if (frame.is_object)
                frame.members.emplace_back(std::move(frame.pending_key), std::move(value));
            else
                frame.items.emplace_back(std::move(value));
        }

        // The member list is sized before the members go in: growing an object's own list would copy each member,
        // since a pair with a const key cannot be moved without risk of throwing.
        void close_frame()
        {
            // The frame must be off the stack before deliver() runs, or the container would be put
            // into its own frame instead of its parent's.
            auto frame = std::move(m_frames.back());
            m_frames.pop_back();
            Json value;
            if (frame.is_object) {
                value = Json::object();
                auto& members = value.get_ref<Json::object_t&>();
                members.reserve(frame.members.size());
                for (auto& [key, member] : frame.members)
                    members.emplace_back(std::move(key), std::move(member));
            } else {
                value = Json::array();
                value.get_ref<Json::array_t&>() = std::move(frame.items);
            }
            deliver(std::move(value));
        }

        // A key, its colon and the white space after it; false on a repeated key.
        bool read_key()
        {
            auto& frame = m_frames.back();
            if (peek() != '"' || !read_string(frame.pending_key))
                return false;
            auto const& key = frame.pending_key;
            // Keys are compared with their escapes decoded, so two spellings of one key count as
            // repeated. The 17th key finds 16 members and an empty set: the set takes those 16
            // once, and from then on each new key as it is read.
            if (frame.members.size() < LINEAR_KEY_CHECK_LIMIT) {
                for (auto const& member : frame.members) {
                    if (member.first == key)
                        return false;
                }
            } else {
                if (frame.keys.empty()) {
                    for (auto const& member : frame.members)
                        frame.keys.insert(member.first);
                }
                if (!frame.keys.insert(key).second)
                    return false;
            }
            skip_white_space();
            if (peek() != ':')
                return false;
            ++m_at;
            return true;
        }

        bool read_scalar(Json& out)
        {
            auto const c = peek();
            if (c == '"') {
                std::string text;
                if (!read_string(text))
                    return false;
                out = std::move(text);
                return true;
            }
            if (c == '-' || is_digit(c))
                return read_number(out);
            // What follows the word is not looked at here: `truex` gives true, and read() then
            // refuses the `x`, which is neither a separator nor a closing bracket. At the end of
            // the text no word fits and the result is false.
            if (read_word("true"))
                out = true;
            else if (read_word("false"))
                out = false;
            else if (read_word("null"))
                out = nullptr;
            else
                return false;
            return true;
        }

        bool read_word(std::string_view word)
        {
            // The length is compared first, which keeps memcmp() inside the text.
            if (static_cast<size_t>(m_end - m_at) < word.size() || memcmp(m_at, word.data(), word.size()) != 0)
                return false;
            m_at += word.size();
            return true;
        }

        // Integers as the strict reader gives them: unsigned without a minus sign, signed with one, and floating
        // point once they overflow 64 bits.
        bool read_number(Json& out)
        {
            auto const* const start = m_at;
            bool const is_negative = peek() == '-';
            if (is_negative)
                ++m_at;
            // Up to 19 digits always fit in 64 bits.
            uint64_t magnitude = 0;
            // Taken after the minus sign, so that the sign does not count as a digit.
            auto const* const digits = m_at;
            // A leading zero stands alone: `01` reads as 0, and read() then refuses the 1 that is
            // left.
            if (peek() == '0') {
                ++m_at;
            } else if (is_digit(peek())) {
                // A longer run wraps around, which is well defined for an unsigned type; the
                // result is then ignored because `is_exact` is false.
                while (is_digit(peek()))
                    magnitude = magnitude * 10 + static_cast<uint64_t>(*m_at++ - '0');
            } else {
                return false;
            }
            // Counted before a fraction or an exponent moves the position on.
            bool const is_exact = m_at - digits <= 19;
            bool is_integer = true;
            // A dot or an exponent makes the number floating point even when its value is whole,
            // as in 1.0 or 1e2. Each needs at least one digit after it.
            if (peek() == '.') {
                ++m_at;
                if (!is_digit(peek()))
                    return false;
                while (is_digit(peek()))
                    ++m_at;
                is_integer = false;
            }
            if (peek() == 'e' || peek() == 'E') {
                ++m_at;
                if (peek() == '+' || peek() == '-')
                    ++m_at;
                if (!is_digit(peek()))
                    return false;
                while (is_digit(peek()))
                    ++m_at;
                is_integer = false;
            }
            if (is_integer && is_exact) {
                if (!is_negative) {
                    out = static_cast<Json::number_unsigned_t>(magnitude);
                    return true;
                }
                // The limit includes 2^63 itself, since -9223372036854775808 still fits. The
                // subtraction wraps in unsigned arithmetic and the cast gives the negative: 5
                // becomes 2^64 - 5, then -5. One below the limit, -9223372036854775809, goes on
                // and ends as a double.
                if (magnitude <= uint64_t(1) << 63) {
                    out = static_cast<Json::number_integer_t>(0 - magnitude);
                    return true;
                }
            }
            // Left for from_chars() are integers of 20 or more digits and negative ones below the
            // signed range. 18446744073709551615 still comes out unsigned; one more is out of
            // range and falls through to the double.
            if (is_integer) {
                if (is_negative) {
                    Json::number_integer_t number = 0;
                    if (std::from_chars(start, m_at, number).ec == std::errc()) {
                        out = number;
                        return true;
                    }
                } else {
                    Json::number_unsigned_t number = 0;
                    if (std::from_chars(start, m_at, number).ec == std::errc()) {
                        out = number;
                        return true;
                    }
                }
            }
            // Out of range gives nothing here: an overflow is an error, an underflow a zero or a subnormal number
            // that the strict reader gives as its platform reads it.
            double number = 0;
            // The form was checked above, so only the range can fail. 1e400 returns false here,
            // and the whole read gives nothing.
            if (std::from_chars(start, m_at, number).ec != std::errc() || !std::isfinite(number))
                return false;
            out = number;
            return true;
        }

        // At the opening quote. Runs of plain characters are copied whole and checked for UTF-8 only when they hold
        // a byte outside ASCII; an escape can never split a character, since every byte of one is 0x80 or more.
        bool read_string(std::string& out)
        {
            ++m_at;
            // The caller's string is reused, for keys in particular, so what it held has to go
            // first.
            out.clear();
            while (true) {
                // Starts afresh for each run, because find_string_special() sets the flag but does
                // not clear it.
                bool saw_high = false;
                auto const* const run = m_at;
                m_at = find_string_special(m_at, m_end, &saw_high);
                // No special byte before the end means that the closing quote is missing.
                if (m_at == m_end)
                    return false;
                auto const run_size = static_cast<size_t>(m_at - run);
                if (saw_high && !simdjson::validate_utf8(run, run_size))
                    return false;
                out.append(run, run_size);
                auto const c = *m_at++;
                if (c == '"')
                    return true;
                // Besides the quote and the backslash, the search stops at control bytes, so a raw
                // line break inside a string is refused here.
                if (c != '\\' || !read_escape(out))
                    return false;
            }
        }

        // After the backslash.
        bool read_escape(std::string& out)
        {
            // At the end of the text peek() gives NUL, which falls to the default case.
            switch (peek()) {
            case '"':
            case '\\':
            case '/':
                out += *m_at++;
                return true;
            case 'b':
                ++m_at;
                out += '\b';
                return true;
            case 'f':
                ++m_at;
                out += '\f';
                return true;
            case 'n':
                ++m_at;
                out += '\n';
                return true;
            case 'r':
                ++m_at;
                out += '\r';
                return true;
            case 't':
                ++m_at;
                out += '\t';
                return true;
            case 'u':
                break;
            default:
                return false;
            }
            ++m_at;
            auto code_point = read_hex4();
            // Refuses the -1 of a failed read_hex4() and a low surrogate that has no high one
            // before it.
            if (code_point < 0 || (code_point >= 0xDC00 && code_point <= 0xDFFF))
                return false;
            if (code_point >= 0xD800 && code_point <= 0xDBFF) {
                // A high surrogate is only half a character, so the escape of its low half must
                // follow at once.
                if (!read_word("\\u"))
                    return false;
                auto const low = read_hex4();
                if (low < 0xDC00 || low > 0xDFFF)
                    return false;
                // Each half carries ten bits. D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600.
                code_point = 0x10000 + ((code_point - 0xD800) << 10) + (low - 0xDC00);
            }
            append_utf8(out, static_cast<uint32_t>(code_point));
            return true;
        }

        // Gives -1 for fewer than four characters or a character that is no hex digit, and moves
        // the position only on success. Four digits reach 0xFFFF at most, so -1 cannot be mistaken
        // for a value.
        int32_t read_hex4()
        {
            if (m_end - m_at < 4)
                return -1;
            int32_t value = 0;
            for (int i = 0; i < 4; ++i) {
                auto const digit = hex_value(m_at[i]);
                if (digit < 0)
                    return -1;
                value = value * 16 + digit;
            }
            m_at += 4;
            return value;
        }

        // About to open an array that is the slot's value.
        bool is_byte_list_slot() const
        {
            if (!m_slot || m_slot->bytes)
                return false;
            if (m_slot->is_the_value)
                return m_frames.empty();
            if (m_frames.size() != 1)
                return false;
            auto const& frame = m_frames.back();
            return frame.is_object ? frame.pending_key == m_slot->key : frame.items.size() == m_slot->index;
        }

        // After the opening bracket. Reads a list of integers 0 to 255, written as the strict reader would take them
        // for unsigned numbers, into the slot's bytes. Anything else leaves the position where it was, so the list is
        // read again as an ordinary array.
        bool read_byte_list()
        {
            auto const* const start = m_at;
            // A local buffer, moved into the slot only once the closing bracket is found, so a
            // list given up halfway leaves the slot untouched.
            ByteBuffer bytes;
            // Every byte takes at least a digit and a separator.
            auto* const out = bytes.spare(static_cast<size_t>(m_end - m_at) / 2 + 1);
            size_t count = 0;
            skip_white_space();
            // An empty list counts as a list of bytes: the slot is set, with nothing committed to
            // it.
            if (peek() == ']') {
                ++m_at;
                m_slot->bytes = std::move(bytes);
                return true;
            }
            while (true) {
                // The common form, "7,", "42," or "255,", four bytes at a time while four remain.
                while (m_end - m_at >= 4) {
                    auto const* const at = reinterpret_cast<const unsigned char*>(m_at);
                    // Unsigned subtraction turns a byte below '0' into a huge number, so one
                    // comparison with 9 finds every non-digit: a comma is 44 - 48, which wraps to
                    // 4294967292.
                    unsigned const first = at[0] - '0';
                    unsigned const second = at[1] - '0';
                    unsigned const third = at[2] - '0';
                    unsigned value = first;
                    int length = 1;
                    // `07` leaves the fast form here, and the slower form below then refuses it
                    // for the digit after the zero.
                    if (first > 9 || (first == 0 && second <= 9))
                        break;
                    if (second <= 9) {
                        value = first * 10 + second;
                        length = 2;
                        if (third <= 9) {
                            value = value * 10 + third;
                            length = 3;
                        }
                    }
                    // For `42,` the value is 42 and the length 2, at[2] is the comma and the
                    // position moves by 3. The length is at most 3, so at[length] stays within the
                    // four bytes. `300,` and `255]` leave with nothing consumed, and the slower
                    // form decides.
                    if (value > 255 || at[length] != ',')
                        break;
                    out[count++] = static_cast<char>(value);
                    m_at += length + 1;
                }
                // The fast form may stop right after a separator, before white space.
                skip_white_space();
                unsigned value = 0;
                if (peek() == '0') {
                    ++m_at;
                } else {
                    int digits = 0;
                    // Stopping at four digits keeps the value from overflowing. The first digit is
                    // not zero here, so four digits are at least 1000 and fail the test for 255.
                    while (is_digit(peek()) && digits < 4) {
                        value = value * 10 + static_cast<unsigned>(*m_at++ - '0');
                        ++digits;
                    }
                    // Having no digit covers a minus sign, a nested value, a string and the
                    // bracket after a trailing comma. All are left to the ordinary path.
                    if (!digits || value > 255)
                        break;
                }
                auto const next = peek();
                // 1.0 and 1e2 would be floating point in an ordinary array, so they do not count
                // as bytes even though their values would fit.
                if (is_digit(next) || next == '.' || next == 'e' || next == 'E')
                    break;
                out[count++] = static_cast<char>(value);
                skip_white_space();
                if (peek() == ',') {
                    ++m_at;
                    skip_white_space();
                    continue;
                }
                if (peek() != ']')
                    break;
                ++m_at;
                bytes.commit(count);
                m_slot->bytes = std::move(bytes);
                return true;
            }
            // One misfit gives up the whole list: after the 300 in `[1,2,300]` the array is read
            // again from the 1, and the slot stays without bytes.
            m_at = start;
            return false;
        }

        const char* m_at;
        const char* const m_end;
        ByteListSlot* const m_slot;
        size_t const m_depth;
        bool const m_ends_anywhere;
        std::vector<Frame> m_frames;
        Json m_root;
    };

} // namespace

// A byte is special in a JSON string when it is a quote, a backslash or a control.
const char* find_string_special(const char* at, const char* end, bool* saw_high)
{
    // Returns `end` when no byte is special. The flag becomes true when a byte of 0x80 or more
    // lies before the returned position; otherwise it keeps the value it came with.
    auto const quote = _mm_set1_epi8('"');
    auto const backslash = _mm_set1_epi8('\\');
    auto const last_control = _mm_set1_epi8(0x1F);
    unsigned high = 0;
    // Only whole blocks are loaded, so nothing past `end` is read; the load takes any alignment.
    while (end - at >= 16) {
        auto const bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        auto const escaped = _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash));
        // A byte is a control when its unsigned maximum with 0x1F is 0x1F itself.
        auto const control = _mm_cmpeq_epi8(_mm_max_epu8(bytes, last_control), last_control);
        // Bit 0 stands for the byte at `at`, bit 15 for the last one of the block.
        auto const mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(escaped, control)));
        auto const high_bits = static_cast<unsigned>(_mm_movemask_epi8(bytes));
        if (mask) {
            // Counts only high bytes in front of the first special one, since those after it are
            // not part of this run. For mask 101000 in binary, mask - 1 is 100111, and clearing
            // the mask's own bits leaves 000111: the three bytes before bit 3.
            high |= high_bits & (mask - 1) & ~mask;
            if (saw_high && high)
                *saw_high = true;
            // The count of trailing zeros is undefined for zero, which the test above rules out.
            return at + __builtin_ctz(mask);
        }
        high |= high_bits;
        at += 16;
    }
    if (saw_high && high)
        *saw_high = true;
    // The last bytes, fewer than sixteen, are tested one at a time by the same rule.
    for (; at < end; ++at) {
        // Where char is signed, a byte of 0x80 or more would be negative without the cast and pass
        // for a control.
        auto const c = static_cast<unsigned char>(*at);
        if (c == '"' || c == '\\' || c < 0x20)
            return at;
        if (c >= 0x80 && saw_high)
            *saw_high = true;
    }
    return at;
}

// The reader lives only for this call, and the value has its own copies of the strings, so the
// text may go afterwards. Running out of memory comes out as an exception, not as an empty result.
std::optional<Json> read_json_directly(std::string_view text, ByteListSlot* slot)
{
    return DirectReader(text, slot).read();
}

std::optional<Json> read_json_prefix_directly(std::string_view text, size_t depth, size_t& length, ByteListSlot* slot)
{
    DirectReader reader(text, slot, depth, true);
    auto value = reader.read();
    if (value)
        length = static_cast<size_t>(reader.position() - text.data());
    return value;
}

} // namespace Brevon::Detail
