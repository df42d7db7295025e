#include "shell/output_encoding.h"

#include "app/ascii.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

namespace Brevon {
namespace {

    // One encoding with its labels packed into a single string, which label_table() splits.
    // Exactly one space must separate two labels, also where a literal continues on the next line:
    // a doubled space would register the empty string as a label, and blank input would then be
    // accepted.
    struct LabelGroup {
        std::string_view encoding;
        std::string_view labels; // Space-separated, lower case.
    };

    // Every label of the Encoding Standard and the encoding it names.
    constexpr std::array<LabelGroup, 40> LABEL_GROUPS { {
        { "UTF-8", "unicode-1-1-utf-8 unicode11utf8 unicode20utf8 utf-8 utf8 x-unicode20utf8" },
        { "IBM866", "866 cp866 csibm866 ibm866" },
        { "ISO-8859-2", "csisolatin2 iso-8859-2 iso-ir-101 iso8859-2 iso88592 iso_8859-2 iso_8859-2:1987 l2 latin2" },
        { "ISO-8859-3", "csisolatin3 iso-8859-3 iso-ir-109 iso8859-3 iso88593 iso_8859-3 iso_8859-3:1988 l3 latin3" },
        { "ISO-8859-4", "csisolatin4 iso-8859-4 iso-ir-110 iso8859-4 iso88594 iso_8859-4 iso_8859-4:1988 l4 latin4" },
        { "ISO-8859-5",
            "csisolatincyrillic cyrillic iso-8859-5 iso-ir-144 iso8859-5 iso88595 iso_8859-5 iso_8859-5:1988" },
        { "ISO-8859-6",
            "arabic asmo-708 csiso88596e csiso88596i csisolatinarabic ecma-114 iso-8859-6 iso-8859-6-e iso-8859-6-i "
            "iso-ir-127 iso8859-6 iso88596 iso_8859-6 iso_8859-6:1987" },
        { "ISO-8859-7",
            "csisolatingreek ecma-118 elot_928 greek greek8 iso-8859-7 iso-ir-126 iso8859-7 iso88597 iso_8859-7 "
            "iso_8859-7:1987 sun_eu_greek" },
        { "ISO-8859-8",
            "csiso88598e csisolatinhebrew hebrew iso-8859-8 iso-8859-8-e iso-ir-138 iso8859-8 iso88598 iso_8859-8 "
            "iso_8859-8:1988 visual" },
        { "ISO-8859-8-I", "csiso88598i iso-8859-8-i logical" },
        { "ISO-8859-10", "csisolatin6 iso-8859-10 iso-ir-157 iso8859-10 iso885910 l6 latin6" },
        { "ISO-8859-13", "iso-8859-13 iso8859-13 iso885913" },
        { "ISO-8859-14", "iso-8859-14 iso8859-14 iso885914" },
        { "ISO-8859-15", "csisolatin9 iso-8859-15 iso8859-15 iso885915 iso_8859-15 l9" },
        { "ISO-8859-16", "iso-8859-16" },
        { "KOI8-R", "cskoi8r koi koi8 koi8-r koi8_r" },
        { "KOI8-U", "koi8-ru koi8-u" },
        { "macintosh", "csmacintosh mac macintosh x-mac-roman" },
        { "windows-874", "dos-874 iso-8859-11 iso8859-11 iso885911 tis-620 windows-874" },
        { "windows-1250", "cp1250 windows-1250 x-cp1250" },
        { "windows-1251", "cp1251 windows-1251 x-cp1251" },
        { "windows-1252",
            "ansi_x3.4-1968 ascii cp1252 cp819 csisolatin1 ibm819 iso-8859-1 iso-ir-100 iso8859-1 iso88591 "
            "iso_8859-1 iso_8859-1:1987 l1 latin1 us-ascii windows-1252 x-cp1252" },
        { "windows-1253", "cp1253 windows-1253 x-cp1253" },
        { "windows-1254",
            "cp1254 csisolatin5 iso-8859-9 iso-ir-148 iso8859-9 iso88599 iso_8859-9 iso_8859-9:1989 l5 latin5 "
            "windows-1254 x-cp1254" },
        { "windows-1255", "cp1255 windows-1255 x-cp1255" },
        { "windows-1256", "cp1256 windows-1256 x-cp1256" },
        { "windows-1257", "cp1257 windows-1257 x-cp1257" },
        { "windows-1258", "cp1258 windows-1258 x-cp1258" },
        { "x-mac-cyrillic", "x-mac-cyrillic x-mac-ukrainian" },
        { "GBK", "chinese csgb2312 csiso58gb231280 gb2312 gb_2312 gb_2312-80 gbk iso-ir-58 x-gbk" },
        { "gb18030", "gb18030" },
        { "Big5", "big5 big5-hkscs cn-big5 csbig5 x-x-big5" },
        { "EUC-JP", "cseucpkdfmtjapanese euc-jp x-euc-jp" },
        { "ISO-2022-JP", "csiso2022jp iso-2022-jp" },
        { "Shift_JIS", "csshiftjis ms932 ms_kanji shift-jis shift_jis sjis windows-31j x-sjis" },
        { "EUC-KR",
            "cseuckr csksc56011987 euc-kr iso-ir-149 korean ks_c_5601-1987 ks_c_5601-1989 ksc5601 ksc_5601 "
            "windows-949" },
        { "replacement", "csiso2022kr hz-gb-2312 iso-2022-cn iso-2022-cn-ext iso-2022-kr replacement" },
        { "UTF-16BE", "unicodefffe utf-16be" },
        { "UTF-16LE", "csunicode iso-10646-ucs-2 ucs-2 unicode unicodefeff utf-16 utf-16le" },
        { "x-user-defined", "x-user-defined" },
    } };

    // Maps each label to its encoding. Keys and values are views into the literals of
    // LABEL_GROUPS, so they stay valid for the whole run and callers may keep them.
    const std::map<std::string_view, std::string_view>& label_table()
    {
        // Built on the first call; the language makes the initialisation of a local static
        // thread-safe, and the map is const from then on.
        static const auto table = [] {
            std::map<std::string_view, std::string_view> labels;
            for (auto const& group : LABEL_GROUPS) {
                std::string_view rest = group.labels;
                while (!rest.empty()) {
                    auto const space = rest.find(' ');
                    labels.emplace(rest.substr(0, space), group.encoding);
                    // The last label has no space after it. Without the npos test, npos + 1 would
                    // wrap to 0, `rest` would stay as it is and the loop would not end.
                    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
                }
            }
            return labels;
        }();
        return table;
    }

    // A byte b of 0x80 or more maps to upper_half[b - 0x80], a UTF-16 unit; 0 marks a byte with no
    // character. Lower bytes are ASCII and need no entry.
    struct SingleByteTable {
        std::string_view name; // Lower case.
        std::array<uint16_t, 128> upper_half;
    };

    constexpr SingleByteTable SINGLE_BYTE_TABLES[] = {
#include "shell/single_byte_tables.inc"
    };

    bool is_ascii_white_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

    // Writes one to four bytes by the size of the code point. U+20AC takes the three-byte form:
    // 0xE0 | 0x2, 0x80 | 0x02, 0x80 | 0x2C, giving E2 82 AC. The value is not checked, so the
    // caller must not pass a surrogate or anything above U+10FFFF.
    void append_utf8(std::string& out, uint32_t code_point)
    {
        if (code_point < 0x80) {
            out.push_back(static_cast<char>(code_point));
        } else if (code_point < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
            out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
        } else if (code_point < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
        }
    }

    constexpr uint32_t REPLACEMENT_CHARACTER = 0xFFFD;

    // ICU's converters for the encodings whose tables are too large to carry; they keep a byte-order mark, so the
    // caller strips it first.
    std::optional<const char*> icu_converter_name(std::string_view encoding)
    {
        // Matches canonical names exactly, including case. GBK shares the gb18030 converter. An
        // encoding that gets nullopt at the end is decoded by decode_with_encoding itself.
        if (encoding == "UTF-8")
            return "UTF-8";
        if (encoding == "UTF-16LE")
            return "UTF-16LE";
        if (encoding == "UTF-16BE")
            return "UTF-16BE";
        if (encoding == "GBK" || encoding == "gb18030")
            return "gb18030";
        if (encoding == "Big5")
            return "Big5-HKSCS";
        if (encoding == "EUC-JP")
            return "EUC-JP";
        if (encoding == "ISO-2022-JP")
            return "ISO-2022-JP";
        if (encoding == "Shift_JIS")
            return "windows-31j";
        if (encoding == "EUC-KR")
            return "windows-949";
        return std::nullopt;
    }

    // Lets unique_ptr close the converter on every return path of decode_with_icu.
    struct ConverterCloser {
        void operator()(UConverter* converter) const { ucnv_close(converter); }
    };

    // Converts in two steps, bytes to UTF-16 and then UTF-16 to UTF-8. If the converter can't be
    // opened or the first step fails as a whole, non-empty input becomes a single U+FFFD and
    // anything converted so far is dropped.
    std::string decode_with_icu(std::string_view bytes, const char* converter_name)
    {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(converter_name, &status));
        if (U_FAILURE(status) || !converter)
            return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
        // Each input byte gives at most two UTF-16 units.
        std::u16string units(bytes.size() * 2 + 2, u'\0');
        auto* target = units.data();
        const char* source = bytes.data();
        // The `true` says that this is the end of the input, so a character cut short there is
        // treated as malformed instead of being held back for a later call. ICU moves `target`
        // past the last unit written, which gives the length below.
        ucnv_toUnicode(converter.get(), &target, units.data() + units.size(), &source, bytes.data() + bytes.size(),
            nullptr, true, &status);
        if (U_FAILURE(status))
            return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
        units.resize(static_cast<size_t>(target - units.data()));
        // Three bytes per unit are enough: a single unit needs at most three, and a surrogate pair
        // needs four for its two units. A lone surrogate becomes U+FFFD, also three bytes.
        std::string text(units.size() * 3, '\0');
        int32_t length = 0;
        status = U_ZERO_ERROR;
        u_strToUTF8WithSub(text.data(), static_cast<int32_t>(text.size()), &length, units.data(),
            static_cast<int32_t>(units.size()), REPLACEMENT_CHARACTER, nullptr, &status);
        text.resize(U_SUCCESS(status) ? static_cast<size_t>(length) : 0);
        return text;
    }

} // namespace

// Trims and lower-cases the label before the lookup, so " \tLATIN1\n" is searched as "latin1" and
// gives "windows-1252". An empty or blank label matches nothing. The returned view refers to
// static data, not to the argument.
std::optional<std::string_view> encoding_for_label(std::string_view label)
{
    while (!label.empty() && is_ascii_white_space(label.front()))
        label.remove_prefix(1);
    while (!label.empty() && is_ascii_white_space(label.back()))
        label.remove_suffix(1);
    auto const& table = label_table();
    auto found = table.find(ascii_lower(label));
    if (found == table.end())
        return std::nullopt;
    return found->second;
}

Result<OutputEncoding> output_encoding_from_option(std::string_view label)
{
    // Compared before any trimming or lower-casing: "RAW" or " raw" goes on to the label lookup,
    // which doesn't know it, and fails.
    if (label == "raw")
        return OutputEncoding { .kind = OutputEncoding::Kind::Raw, .name = {} };
    auto encoding = encoding_for_label(label);
    // The message quotes the label as it was given, white space and case included.
    if (!encoding)
        return make_error("unknown encoding " + std::string(label));
    return OutputEncoding { .kind = OutputEncoding::Kind::Named, .name = std::string(*encoding) };
}

std::string decode_with_encoding(std::string_view bytes, std::string_view encoding)
{
    // Must come before the ICU call, whose converters keep the mark. At most one mark is removed;
    // a second one stays in the text as U+FEFF.
    if (encoding == "UTF-8" && bytes.starts_with("\xEF\xBB\xBF"))
        bytes.remove_prefix(3);
    else if (encoding == "UTF-16LE" && bytes.starts_with("\xFF\xFE"))
        bytes.remove_prefix(2);
    else if (encoding == "UTF-16BE" && bytes.starts_with("\xFE\xFF"))
        bytes.remove_prefix(2);

    if (auto converter = icu_converter_name(encoding))
        return decode_with_icu(bytes, *converter);

    std::string text;
    // This encoding has no mapping at all: the whole input, however long, becomes one U+FFFD, and
    // empty input stays empty.
    if (encoding == "replacement") {
        if (!bytes.empty())
            append_utf8(text, REPLACEMENT_CHARACTER);
        return text;
    }
    // A first guess, not a limit: a byte can turn into three bytes of UTF-8, and the string then
    // grows.
    text.reserve(bytes.size() * 2);
    if (encoding == "x-user-defined") {
        // Upper bytes go to a private-use range, 0x80 to U+F780 and 0xFF to U+F7FF, so each input
        // byte can be told from the result.
        for (unsigned char byte : bytes)
            append_utf8(text, byte < 0x80 ? byte : 0xF780 + (byte - 0x80u));
        return text;
    }
    // ISO-8859-8-I maps its bytes as ISO-8859-8 does, so it borrows that table. The name is
    // lower-cased because the table names are.
    auto const name = ascii_lower(encoding == "ISO-8859-8-I" ? "ISO-8859-8" : encoding);
    auto const* table = std::ranges::find(SINGLE_BYTE_TABLES, std::string_view(name), &SingleByteTable::name);
    for (unsigned char byte : bytes) {
        if (byte < 0x80) {
            // The end test has to come first, since `table` may not be dereferenced when no name
            // matched. In that case ASCII still passes through and each upper byte becomes U+FFFD,
            // as does a byte whose entry is 0.
            text.push_back(static_cast<char>(byte));
        } else if (table == std::end(SINGLE_BYTE_TABLES) || table->upper_half[byte - 0x80] == 0) {
            append_utf8(text, REPLACEMENT_CHARACTER);
        } else {
            append_utf8(text, table->upper_half[byte - 0x80]);
        }
    }
    return text;
}

// Classifies by the lead byte, then checks the continuation bytes in order. Incomplete is kept
// apart from Invalid so that JsonStringStream can hold a cut character until its next piece
// arrives. Reads bytes[0] unconditionally.
Utf8Sequence utf8_sequence(std::string_view bytes)
{
    auto const first = static_cast<unsigned char>(bytes[0]);
    if (first < 0x80)
        return { .kind = Utf8Sequence::Kind::Valid, .length = 1 };
    size_t width = 0;
    // The range allowed for the second byte, narrowed for four lead bytes: E0 and F0 exclude
    // overlong forms, ED excludes surrogates, and F4 excludes values above U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (first >= 0xC2 && first <= 0xDF) {
        width = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
        width = 3;
        if (first == 0xE0)
            low = 0xA0;
        if (first == 0xED)
            high = 0x9F;
    } else if (first >= 0xF0 && first <= 0xF4) {
        width = 4;
        if (first == 0xF0)
            low = 0x90;
        if (first == 0xF4)
            high = 0x8F;
    } else {
        // Stray continuation bytes 80 to BF, the overlong leads C0 and C1, and F5 to FF can't
        // begin a character.
        return { .kind = Utf8Sequence::Kind::Invalid, .length = 1 };
    }
    // On a fault the length is k, the bytes accepted before the bad one, which is not counted
    // itself. E2 82 78 fails at k = 2 and gives Invalid with length 2; E2 82 alone runs out at k =
    // 2 and gives Incomplete.
    for (size_t k = 1; k < width; ++k) {
        if (k >= bytes.size())
            return { .kind = Utf8Sequence::Kind::Incomplete, .length = k };
        auto const next = static_cast<unsigned char>(bytes[k]);
        auto const min = k == 1 ? low : static_cast<unsigned char>(0x80);
        auto const max = k == 1 ? high : static_cast<unsigned char>(0xBF);
        if (next < min || next > max)
            return { .kind = Utf8Sequence::Kind::Invalid, .length = k };
    }
    return { .kind = Utf8Sequence::Kind::Valid, .length = width };
}

std::string utf8_error_text(const Utf8Sequence& sequence, size_t index)
{
    if (sequence.kind == Utf8Sequence::Kind::Incomplete)
        return "incomplete utf-8 byte sequence from index " + std::to_string(index);
    return "invalid utf-8 sequence of " + std::to_string(sequence.length) + " bytes from index " + std::to_string(index);
}

// Here the input is the whole text, so an incomplete sequence at its end is an error too.
Result<void> check_utf8(std::string_view bytes)
{
    auto const size = bytes.size();
    size_t index = 0;
    while (index < size) {
        // Plain ASCII eight bytes at a time.
        if (index + 8 <= size) {
            uint64_t word;
            // Copied with memcpy because the position may not be aligned for a uint64_t. The mask
            // tests the top bit of each byte, so byte order doesn't matter.
            std::memcpy(&word, bytes.data() + index, sizeof word);
            if ((word & 0x8080808080808080ull) == 0) {
                index += 8;
                continue;
            }
        }
        auto const sequence = utf8_sequence(bytes.substr(index));
        if (sequence.kind != Utf8Sequence::Kind::Valid)
            return make_error(utf8_error_text(sequence, index));
        // Moves on by one character, at least one byte, and then tries the eight-byte step again.
        // Twelve ASCII bytes take one such step and four single ones.
        index += sequence.length;
    }
    return {};
}

} // namespace Brevon
