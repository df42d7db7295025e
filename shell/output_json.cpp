#include "shell/output_json.h"

#include "app/json.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <sys/mman.h>
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace Brevon {
namespace {

    constexpr char HEX[] = "0123456789abcdef";
    // The longest escape of one byte: "\u00xx".
    constexpr size_t MAX_ESCAPE_SIZE = 6;
    // Input escaped per step; the room for its worst case is made first.
    constexpr size_t ESCAPE_BLOCK = 64 * 1024;
    // Beyond this, a text grows eightfold rather than twofold.
    constexpr size_t LARGE_TEXT = 1 << 20;
    // A giant output grows by this at most, so that no single request for memory is far beyond what it needs.
    constexpr size_t MAX_GROWTH_STEP = size_t(512) << 20;

    constexpr std::array<bool, 128> NEEDS_ESCAPE = [] {
        std::array<bool, 128> table {};
        for (size_t c = 0; c < 0x20; ++c)
            table[c] = true;
        table['"'] = true;
        table['\\'] = true;
        return table;
    }();

    // Writes the escape of an ASCII byte that needs one.
    char* write_escape(char* out, unsigned char c)
    {
        *out++ = '\\';
        switch (c) {
        case '"':
        case '\\':
            *out++ = static_cast<char>(c);
            return out;
        case '\b':
            *out++ = 'b';
            return out;
        case '\f':
            *out++ = 'f';
            return out;
        case '\n':
            *out++ = 'n';
            return out;
        case '\r':
            *out++ = 'r';
            return out;
        case '\t':
            *out++ = 't';
            return out;
        default:
            *out++ = 'u';
            *out++ = '0';
            *out++ = '0';
            *out++ = HEX[c >> 4];
            *out++ = HEX[c & 0xF];
            return out;
        }
    }

    // Copies ASCII from `in` to `out` with JSON's escapes, up to the end or the first byte of 0x80 or more, which it
    // returns. `out` needs room for MAX_ESCAPE_SIZE bytes per input byte.
    const char* copy_ascii(const char* in, const char* end, char*& out)
    {
#if defined(__SSE2__)
        auto const last_control = _mm_set1_epi8(0x1F);
        auto const quote = _mm_set1_epi8('"');
        auto const backslash = _mm_set1_epi8('\\');
        while (end - in >= 16) {
            auto const bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
            // Stored whole before it is looked at: the bytes before the first special one are then in place.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
            // A byte is a control when its unsigned maximum with 0x1F is 0x1F itself.
            auto const control = _mm_cmpeq_epi8(_mm_max_epu8(bytes, last_control), last_control);
            auto const special = _mm_or_si128(
                control, _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)));
            auto const mask = static_cast<unsigned>(_mm_movemask_epi8(special) | _mm_movemask_epi8(bytes));
            if (mask == 0) {
                in += 16;
                out += 16;
                continue;
            }
            auto const plain = static_cast<size_t>(__builtin_ctz(mask));
            in += plain;
            out += plain;
            auto const c = static_cast<unsigned char>(*in);
            if (c >= 0x80)
                return in;
            out = write_escape(out, c);
            ++in;
        }
#endif
        while (in < end) {
            auto const c = static_cast<unsigned char>(*in);
            if (c >= 0x80)
                return in;
            if (NEEDS_ESCAPE[c])
                out = write_escape(out, c);
            else
                *out++ = static_cast<char>(c);
            ++in;
        }
        return in;
    }

    struct ByteText {
        std::array<char, 4> text; // The decimal digits and a comma after them.
        size_t size;
    };

    constexpr std::array<ByteText, 256> BYTE_TEXTS = [] {
        std::array<ByteText, 256> table {};
        for (unsigned value = 0; value < 256; ++value) {
            auto& entry = table[value];
            size_t size = 0;
            if (value >= 100)
                entry.text[size++] = static_cast<char>('0' + value / 100);
            if (value >= 10)
                entry.text[size++] = static_cast<char>('0' + value / 10 % 10);
            entry.text[size++] = static_cast<char>('0' + value % 10);
            entry.text[size] = ',';
            entry.size = size;
        }
        return table;
    }();

    // Appends "v1,v2,..." (a comma first unless `is_first`).
    void append_byte_values(std::string& out, std::string_view bytes, bool is_first)
    {
        if (bytes.empty())
            return;
        // Four bytes per value at most ("255,"), written four at a time.
        reserve_for_append(out, bytes.size() * 4 + 4);
        auto const size = out.size();
        out.resize_and_overwrite(size + bytes.size() * 4 + 4, [&](char* data, size_t) {
            char* at = data + size;
            if (!is_first)
                *at++ = ',';
            for (unsigned char byte : bytes) {
                auto const& entry = BYTE_TEXTS[byte];
                std::memcpy(at, entry.text.data(), 4);
                at += entry.size + 1;
            }
            // No comma after the last value.
            return static_cast<size_t>(at - data) - 1;
        });
    }

} // namespace

void reserve_for_append(std::string& text, size_t extra)
{
    auto const needed = text.size() + extra;
    if (needed <= text.capacity())
        return;
    auto const growth = text.capacity() >= LARGE_TEXT ? 8 : 2;
    std::string larger;
    larger.reserve(std::max(needed, std::min(text.capacity() * growth, text.capacity() + MAX_GROWTH_STEP)));
    larger.append(text);
    text = std::move(larger);
}

JsonStringStream::JsonStringStream(std::string& out)
    : m_out(out)
{
    m_out.push_back('"');
}

void JsonStringStream::append(std::string_view bytes)
{
    if (m_error || bytes.empty())
        return;
    if (m_carry_size > 0) {
        // Completes the character cut at the end of the last piece.
        char joined[4];
        std::memcpy(joined, m_carry, m_carry_size);
        auto const taken = std::min(sizeof joined - m_carry_size, bytes.size());
        std::memcpy(joined + m_carry_size, bytes.data(), taken);
        auto const sequence = utf8_sequence(std::string_view(joined, m_carry_size + taken));
        switch (sequence.kind) {
        case Utf8Sequence::Kind::Incomplete:
            // Still cut: every byte of this piece belongs to it.
            std::memcpy(m_carry + m_carry_size, bytes.data(), bytes.size());
            m_carry_size += bytes.size();
            return;
        case Utf8Sequence::Kind::Invalid:
            m_error = utf8_error_text(sequence, m_index);
            return;
        case Utf8Sequence::Kind::Valid:
            m_out.append(joined, sequence.length);
            bytes.remove_prefix(sequence.length - m_carry_size);
            m_index += sequence.length;
            m_carry_size = 0;
            break;
        }
    }
    escape(bytes);
}

void JsonStringStream::escape(std::string_view bytes)
{
    const char* in = bytes.data();
    const char* const all_end = in + bytes.size();
    while (in < all_end && !m_error) {
        // A character begun in one block may end in the next: `in` can pass `end` by three bytes.
        const char* const end = in + std::min(ESCAPE_BLOCK, static_cast<size_t>(all_end - in));
        auto const room = static_cast<size_t>(end - in) * MAX_ESCAPE_SIZE + 16;
        reserve_for_append(m_out, room);
        auto const size = m_out.size();
        m_out.resize_and_overwrite(size + room, [&](char* data, size_t) {
            char* at = data + size;
            while (in < end) {
                in = copy_ascii(in, end, at);
                if (in == end)
                    break;
                auto const rest = std::string_view(in, static_cast<size_t>(all_end - in));
                auto const sequence = utf8_sequence(rest);
                if (sequence.kind == Utf8Sequence::Kind::Valid) {
                    std::memcpy(at, in, sequence.length);
                    at += sequence.length;
                    in += sequence.length;
                    continue;
                }
                auto const index = m_index + static_cast<size_t>(in - bytes.data());
                if (sequence.kind == Utf8Sequence::Kind::Incomplete) {
                    // Cut by the end of this piece: the next one may complete it.
                    std::memcpy(m_carry, in, rest.size());
                    m_carry_size = rest.size();
                    m_index = index;
                    in = all_end;
                    return static_cast<size_t>(at - data);
                }
                m_error = utf8_error_text(sequence, index);
                break;
            }
            return static_cast<size_t>(at - data);
        });
    }
    if (m_carry_size == 0)
        m_index += bytes.size();
}

Result<void> JsonStringStream::finish()
{
    if (m_error)
        return make_error(*m_error);
    if (m_carry_size > 0)
        return make_error(utf8_error_text(utf8_sequence(std::string_view(m_carry, m_carry_size)), m_index));
    m_out.push_back('"');
    return {};
}

OutputValue::OutputValue(std::string& out, OutputEncoding encoding)
    : m_out(out)
    , m_encoding(std::move(encoding))
{
    if (m_encoding.kind == OutputEncoding::Kind::StrictUtf8)
        m_text.emplace(m_out);
    else if (m_encoding.kind == OutputEncoding::Kind::Raw)
        m_out.push_back('[');
}

void OutputValue::append(std::string_view bytes)
{
    switch (m_encoding.kind) {
    case OutputEncoding::Kind::StrictUtf8:
        m_text->append(bytes);
        return;
    case OutputEncoding::Kind::Raw:
        append_byte_values(m_out, bytes, m_is_first_byte);
        m_is_first_byte = m_is_first_byte && bytes.empty();
        return;
    case OutputEncoding::Kind::Named:
        reserve_for_append(m_bytes, bytes.size());
        m_bytes.append(bytes);
        return;
    }
}

bool OutputValue::fault_in_room(size_t bytes, size_t ahead)
{
    if (!m_can_fault_in)
        return false;
    if (m_out.data() != m_faulted_text) {
        m_faulted_text = m_out.data();
        m_faulted_end = 0;
    }
    m_faulted_end = std::max(m_faulted_end, m_out.size());
    auto const page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    auto const data = reinterpret_cast<uintptr_t>(m_out.data());
    // Whole pages only: the one being written is in memory already.
    auto const start = (data + m_faulted_end + page - 1) & ~(page - 1);
    auto const limit = std::min(data + m_out.capacity(), data + m_out.size() + ahead) & ~(page - 1);
    auto const stop = std::min(limit, start + bytes);
    if (stop <= start)
        return false;
    if (madvise(reinterpret_cast<void*>(start), stop - start, MADV_POPULATE_WRITE) != 0) {
        // A system without it: pages fault in as they are written.
        m_can_fault_in = false;
        return false;
    }
    m_faulted_end = stop - data;
    return true;
}

Result<void> OutputValue::finish()
{
    switch (m_encoding.kind) {
    case OutputEncoding::Kind::StrictUtf8:
        return m_text->finish();
    case OutputEncoding::Kind::Raw:
        m_out.push_back(']');
        return {};
    case OutputEncoding::Kind::Named:
        append_json_string(m_out, decode_with_encoding(m_bytes, m_encoding.name));
        std::string().swap(m_bytes);
        return {};
    }
    return {};
}

} // namespace Brevon
