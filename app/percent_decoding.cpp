/*
 * Decodes percent escapes and repairs UTF-8, each in a single left-to-right scan without shared
 * state. The combined function turns escapes into raw bytes first and checks UTF-8 second. That
 * order is needed because one character's bytes may be spread over several escapes, as in
 * "%C3%A9".
 */
#include "app/percent_decoding.h"

namespace Brevon {

namespace {

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

bool is_continuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF)
{
    return byte >= low && byte <= high;
}

} // namespace

std::string utf8_lossy(std::string_view bytes)
{
    std::string out;
    // Only a first guess: an invalid byte grows to the three bytes of U+FFFD.
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        auto const lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        }
        // Some leads narrow the range of the second byte: E0 and F0 to exclude overlong forms, ED
        // to exclude surrogates, F4 to stay within U+10FFFF.
        size_t needed = 0;
        unsigned char second_low = 0x80;
        unsigned char second_high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            needed = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            needed = 2;
            if (lead == 0xE0)
                second_low = 0xA0;
            if (lead == 0xED)
                second_high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            needed = 3;
            if (lead == 0xF0)
                second_low = 0x90;
            if (lead == 0xF4)
                second_high = 0x8F;
        } else {
            out += REPLACEMENT_CHARACTER;
            ++i;
            continue;
        }
        size_t length = 1;
        bool complete = true;
        for (size_t k = 1; k <= needed; ++k) {
            if (i + k >= bytes.size()) {
                complete = false;
                break;
            }
            auto const byte = static_cast<unsigned char>(bytes[i + k]);
            bool const fits = k == 1 ? is_continuation(byte, second_low, second_high) : is_continuation(byte);
            if (!fits) {
                complete = false;
                break;
            }
            ++length;
        }
        if (complete)
            out.append(bytes.substr(i, length));
        else
            out += REPLACEMENT_CHARACTER;
        // Skips only the bytes that fitted; the one that broke the sequence is read again as a new
        // start. E2 82 41 has length 2, giving one U+FFFD and then "A".
        i += length;
    }
    return out;
}

int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string percent_decode_bytes(std::string_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        int high, low;
        // `low` is set only once `high` is valid, and both are used only when both are. "%41"
        // gives 4 * 16 + 1 = 65, "A".
        if (text[i] == '%' && i + 2 < text.size() && (high = hex_digit_value(text[i + 1])) >= 0
            && (low = hex_digit_value(text[i + 2])) >= 0) {
            bytes += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            bytes += text[i];
        }
    }
    return bytes;
}

std::string percent_decode_utf8_lossy(std::string_view text)
{
    return utf8_lossy(percent_decode_bytes(text));
}

} // namespace Brevon
