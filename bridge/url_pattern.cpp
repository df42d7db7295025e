/*
 * Compiles a URL pattern into one RE2 expression per URL component and tests URLs against those
 * expressions. The pattern text is first tokenized leniently and split by a state machine into raw
 * component strings; each string is then tokenized again, strictly, parsed into parts, and its
 * fixed text encoded before the parts become a regular expression. Testing splits the URL with
 * GLib into the same slots, normalized the same way, and needs a full match in each one. The
 * protocol has to be compiled first, because whether it can match a special scheme decides the
 * encoders and options of later components.
 */
#include "bridge/url_pattern.h"

#include "app/ascii.h"
#include "app/glib_ptr.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <optional>
#include <re2/re2.h>
#include <utility>
#include <vector>

#include <glib.h>

namespace Brevon {

namespace {

    // The enum value is the slot number in the component texts, the compiled expressions and the
    // split URL alike. That shared numbering lets test() walk two arrays with one index, so
    // enumerators have to stay below COMPONENT_COUNT.
    constexpr size_t component_index(UrlPattern::Component component)
    {
        return static_cast<size_t>(component);
    }

    // One scheme whose URLs get special treatment here: a default port that is dropped, a host
    // compared in lower case, and a path that is never empty.
    struct SpecialScheme {
        std::string_view scheme;
        std::string_view default_port; // Empty for "file", which has none.
    };

    constexpr std::array<SpecialScheme, 6> SPECIAL_SCHEMES { {
        { "ftp", "21" },
        { "file", "" },
        { "http", "80" },
        { "https", "443" },
        { "ws", "80" },
        { "wss", "443" },
    } };

    // Two answers in one: nullopt means the scheme is not special, while an empty string means
    // special without a default port, as for "file". Callers test the optional for the first and
    // its content for the second. The comparison is exact, so url_components() lower-cases the
    // scheme before asking.
    std::optional<std::string_view> special_default_port(std::string_view scheme)
    {
        for (const auto& special : SPECIAL_SCHEMES) {
            if (special.scheme == scheme)
                return special.default_port;
        }
        return std::nullopt;
    }

    // The byte length of the UTF-8 sequence starting at `index`, clamped to the text; stray bytes count as one.
    size_t code_point_length(std::string_view text, size_t index)
    {
        // Plain char may be signed, in which case bytes from 0x80 up would compare as negative and
        // miss the ranges below.
        auto lead = static_cast<unsigned char>(text[index]);
        size_t length = 1;
        if (lead >= 0xF0 && lead <= 0xF7)
            length = 4;
        else if (lead >= 0xE0)
            length = 3;
        else if (lead >= 0xC0)
            length = 2;
        // A lead byte 0xE2 as the last byte of the text would ask for 3 but gets 1. Callers pass
        // an index inside the text, so the result is at least 1 and tokenize() keeps moving
        // forward.
        return std::min(length, text.size() - index);
    }

    // Identifier characters of `:name` groups. Non-ASCII bytes are accepted as identifier characters; ASCII follows the
    // identifier rules of the pattern syntax.
    bool is_name_byte(char c, bool is_first)
    {
        auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80 || g_ascii_isalpha(c) || c == '_' || c == '$')
            return true;
        // A digit cannot start a name. In "localhost:8080" the colon is therefore not a group, and
        // lenient tokenizing leaves it as an InvalidChar that ConstructorStringParser can read as
        // the port separator.
        return !is_first && g_ascii_isdigit(c);
    }

    // ---- Tokens ----

    enum class TokenType { Open, Close, Name, Char, EscapedChar, OtherModifier, Asterisk, End, InvalidChar };

    // The value leaves out the syntax character: ":id" gives "id" and "\?" gives "?". The index
    // still points at the colon or backslash, so cutting the input at a token's index never splits
    // an escape.
    struct Token {
        TokenType type;
        size_t index; // Byte offset in the input.
        std::string value;
    };

    enum class TokenizePolicy { Strict, Lenient };

    // Splits the text into tokens and finishes with one End token. Both parsers depend on that
    // last token: it stops their loops, and its index, the input's size, closes the final
    // component's slice.
    [[nodiscard]] Result<std::vector<Token>> tokenize(std::string_view input, TokenizePolicy policy)
    {
        std::vector<Token> tokens;
        size_t index = 0;
        // Records the current index as the token's position before moving past it, so the push has
        // to come before the addition.
        auto add = [&](TokenType type, size_t length, std::string value) {
            tokens.push_back(Token { type, index, std::move(value) });
            index += length;
        };
        while (index < input.size()) {
            char c = input[index];
            if (c == '*') {
                add(TokenType::Asterisk, 1, "*");
            } else if (c == '+' || c == '?') {
                add(TokenType::OtherModifier, 1, std::string(1, c));
            } else if (c == '\\') {
                if (index + 1 == input.size()) {
                    if (policy == TokenizePolicy::Strict)
                        return make_error("trailing backslash at position " + std::to_string(index));
                    add(TokenType::InvalidChar, 1, "\\");
                    continue;
                }
                // The escape covers a whole code point, so a multi-byte character after a
                // backslash stays together in one token.
                size_t length = code_point_length(input, index + 1);
                add(TokenType::EscapedChar, 1 + length, std::string(input.substr(index + 1, length)));
            } else if (c == '{') {
                add(TokenType::Open, 1, "{");
            } else if (c == '}') {
                add(TokenType::Close, 1, "}");
            } else if (c == ':') {
                size_t end = index + 1;
                while (end < input.size() && is_name_byte(input[end], end == index + 1))
                    ++end;
                // No name byte followed the colon. Strict tokenizing gives up here; the lenient
                // one keeps the colon as a one-byte token and goes on with the next character.
                if (end == index + 1) {
                    if (policy == TokenizePolicy::Strict)
                        return make_error("missing parameter name at position " + std::to_string(index));
                    add(TokenType::InvalidChar, 1, ":");
                    continue;
                }
                // For ":id" at index 4, end is 7: the token is 3 bytes long and its value is the 2
                // bytes after the colon.
                add(TokenType::Name, end - index, std::string(input.substr(index + 1, end - index - 1)));
            } else if (c == '(') {
                // Fails under both policies, so a literal parenthesis in a pattern has to be
                // written with a backslash.
                return make_error(
                    "regular expression groups are not supported (position " + std::to_string(index) + ")");
            } else {
                size_t length = code_point_length(input, index);
                add(TokenType::Char, length, std::string(input.substr(index, length)));
            }
        }
        tokens.push_back(Token { TokenType::End, input.size(), {} });
        return tokens;
    }

    // ---- One component's pattern string to a regular expression ----

    enum class PartType { FixedText, SegmentWildcard, FullWildcard };
    enum class Modifier { None, Optional, ZeroOrMore, OneOrMore };

    // One piece of a component. Fixed text uses value and modifier; the wildcards use name,
    // prefix, suffix and modifier. The name serves only to detect duplicates, as the generated
    // expression has unnamed groups.
    struct Part {
        PartType type { PartType::FixedText };
        std::string value; // Fixed text, already encoded.
        Modifier modifier { Modifier::None };
        std::string name;
        // Fixed text around the wildcard that the modifier covers too: in "/books/:id?" the second
        // slash is the prefix, so it is optional together with the id.
        std::string prefix;
        std::string suffix;
    };

    // The delimiter is the character a named group cannot cross. The prefix is the character that,
    // standing unescaped right before a group, is drawn into that group.
    struct ComponentOptions {
        std::string delimiter; // One character, or empty.
        std::string prefix; // One character, or empty.
    };

    using Encoder = std::function<Result<std::string>(std::string_view)>;

    constexpr std::string_view FULL_WILDCARD_REGEX = ".*";

    // Puts a backslash before characters with a meaning in regular expressions, so "a.b" becomes
    // "a\.b" and matches only a real dot. It has to run after encoding, on text that is otherwise
    // final.
    std::string escape_regex(std::string_view text)
    {
        std::string result;
        for (char c : text) {
            if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos)
                result += '\\';
            result += c;
        }
        return result;
    }

    // Gives "[^\/]+?" for a slash delimiter. At least one character is needed, so "/:id" does not
    // match "/". Being lazy affects only what is captured, not whether the anchored expression
    // matches.
    std::string segment_wildcard_regex(const ComponentOptions& options)
    {
        // With no delimiter a segment is any run of characters.
        if (options.delimiter.empty())
            return "(?s:.)+?";
        return "[^" + escape_regex(options.delimiter) + "]+?";
    }

    std::string_view modifier_text(Modifier modifier)
    {
        switch (modifier) {
        case Modifier::None:
            return "";
        case Modifier::Optional:
            return "?";
        case Modifier::ZeroOrMore:
            return "*";
        case Modifier::OneOrMore:
            return "+";
        }
        return "";
    }

    // Turns the strict tokens of one component into parts. Fixed characters gather in
    // m_pending_fixed and are encoded as one run when a group or the end is reached. An object is
    // good for one parse() call, which moves the parts out.
    class PatternStringParser {
    public:
        PatternStringParser(std::vector<Token> tokens, Encoder encoder, ComponentOptions options)
            : m_tokens(std::move(tokens))
            , m_encoder(std::move(encoder))
            , m_options(std::move(options))
        {
        }

        [[nodiscard]] Result<std::vector<Part>> parse()
        {
            while (m_index < m_tokens.size()) {
                // A character is taken before looking for a group because it may turn out to be
                // the group's prefix. If no group follows, it falls through to the fixed text
                // below.
                auto char_token = try_consume(TokenType::Char);
                auto name_token = try_consume(TokenType::Name);
                // After a name the asterisk is left in place, so in ":path*" it is read as the
                // modifier and not as a wildcard of its own.
                auto wildcard_token = name_token ? std::nullopt : try_consume(TokenType::Asterisk);
                if (name_token || wildcard_token) {
                    std::string prefix = char_token ? char_token->value : "";
                    // Only the component's own prefix character joins the group. In "/a:id" the
                    // "a" goes back to the fixed text, which must happen before the flush so that
                    // "/a" lands ahead of the group.
                    if (!prefix.empty() && prefix != m_options.prefix) {
                        m_pending_fixed += prefix;
                        prefix.clear();
                    }
                    TRY(flush_pending_fixed());
                    auto modifier_token = try_consume_modifier();
                    TRY(add_part(prefix, name_token, wildcard_token, "", modifier_token));
                    continue;
                }
                // Escaped characters are never tried as a prefix, so "\/:id?" keeps its slash
                // required while "/:id?" makes it optional in a special scheme's path.
                auto fixed_token = char_token ? char_token : try_consume(TokenType::EscapedChar);
                if (fixed_token) {
                    m_pending_fixed += fixed_token->value;
                    continue;
                }
                // A braced group: text, at most one name or wildcard, then text. Braces do not
                // nest, since an inner "{" is not text and the check for "}" then fails.
                if (try_consume(TokenType::Open)) {
                    auto prefix = consume_text();
                    auto group_name = try_consume(TokenType::Name);
                    auto group_wildcard = group_name ? std::nullopt : try_consume(TokenType::Asterisk);
                    auto suffix = consume_text();
                    if (!try_consume(TokenType::Close))
                        return make_error(unexpected_token_message("}"));
                    auto modifier_token = try_consume_modifier();
                    TRY(add_part(prefix, group_name, group_wildcard, suffix, modifier_token));
                    continue;
                }
                // What remains is the End token or syntax out of place. For "a+" the plus has no
                // group to modify, and the error names position 1, counted within this component's
                // text.
                TRY(flush_pending_fixed());
                if (!try_consume(TokenType::End))
                    return make_error(unexpected_token_message("the end of the component"));
            }
            return std::move(m_parts);
        }

    private:
        // Moves forward only on a match, so callers can try one type after another without having
        // to step back.
        std::optional<Token> try_consume(TokenType type)
        {
            if (m_index >= m_tokens.size() || m_tokens[m_index].type != type)
                return std::nullopt;
            return m_tokens[m_index++];
        }

        // The asterisk has one token type for both of its roles. "**" is thus a wildcard followed
        // by a zero-or-more modifier.
        std::optional<Token> try_consume_modifier()
        {
            if (auto token = try_consume(TokenType::OtherModifier))
                return token;
            return try_consume(TokenType::Asterisk);
        }

        std::string consume_text()
        {
            std::string text;
            while (true) {
                auto token = try_consume(TokenType::Char);
                if (!token)
                    token = try_consume(TokenType::EscapedChar);
                if (!token)
                    return text;
                text += token->value;
            }
        }

        std::string unexpected_token_message(std::string_view expected) const
        {
            const auto& token = m_tokens[std::min(m_index, m_tokens.size() - 1)];
            return "expected " + std::string(expected) + " at position " + std::to_string(token.index);
        }

        // Empty text skips the encoder because encode_port() rejects it. Without this, a bare "*"
        // as the port would fail on its empty prefix and suffix.
        [[nodiscard]] Result<std::string> encode(std::string_view text) const
        {
            if (text.empty())
                return std::string();
            return m_encoder(text);
        }

        // Encodes the run as a whole and not per character: the port "8080" arrives as four tokens
        // but has to be checked and normalized as one number.
        [[nodiscard]] Result<void> flush_pending_fixed()
        {
            if (m_pending_fixed.empty())
                return {};
            auto encoded = TRY(encode(m_pending_fixed));
            m_pending_fixed.clear();
            m_parts.push_back(Part { .type = PartType::FixedText, .value = std::move(encoded) });
            return {};
        }

        // Adds one group, or plain braced text, with its modifier. Fixed text still pending has to
        // be flushed before the new part is pushed, or the two would change places in the
        // expression.
        [[nodiscard]] Result<void> add_part(const std::string& prefix, const std::optional<Token>& name_token,
            const std::optional<Token>& wildcard_token, const std::string& suffix,
            const std::optional<Token>& modifier_token)
        {
            Modifier modifier = Modifier::None;
            if (modifier_token) {
                if (modifier_token->value == "?")
                    modifier = Modifier::Optional;
                else if (modifier_token->value == "*")
                    modifier = Modifier::ZeroOrMore;
                else
                    modifier = Modifier::OneOrMore;
            }
            // Braces without a name or modifier change nothing, so "{abc}" simply joins the
            // surrounding text. The suffix is empty in this case, because the first consume_text()
            // already took all the text up to the brace.
            if (!name_token && !wildcard_token && modifier == Modifier::None) {
                m_pending_fixed += prefix;
                return {};
            }
            TRY(flush_pending_fixed());
            if (!name_token && !wildcard_token) {
                // "{}?" has nothing to repeat and yields no part.
                if (prefix.empty())
                    return {};
                m_parts.push_back(
                    Part { .type = PartType::FixedText, .value = TRY(encode(prefix)), .modifier = modifier });
                return {};
            }
            Part part;
            part.type = wildcard_token ? PartType::FullWildcard : PartType::SegmentWildcard;
            part.modifier = modifier;
            if (name_token)
                part.name = name_token->value;
            else
                part.name = std::to_string(m_next_numeric_name++);
            // Names have to be unique within one component only. Each component has its own
            // parser, so the host and the path may both use ":id".
            for (const auto& existing : m_parts) {
                if (existing.type != PartType::FixedText && existing.name == part.name)
                    return make_error("duplicate group name `" + part.name + "`");
            }
            part.prefix = TRY(encode(prefix));
            part.suffix = TRY(encode(suffix));
            m_parts.push_back(std::move(part));
            return {};
        }

        std::vector<Token> m_tokens;
        Encoder m_encoder;
        ComponentOptions m_options;
        size_t m_index { 0 };
        // Raw text, not yet encoded; empty whenever the last fixed run has been pushed as a part.
        std::string m_pending_fixed;
        unsigned m_next_numeric_name { 0 };
        std::vector<Part> m_parts;
    };

    // Joins the parts into one anchored expression. The path "/books/:id?" has the fixed part
    // "/books" and an optional segment with prefix "/", which gives "^\/books(?:\/([^\/]+?))?$"
    // and so matches both "/books" and "/books/7".
    std::string generate_regex(const std::vector<Part>& parts, const ComponentOptions& options)
    {
        std::string result = "^";
        for (const auto& part : parts) {
            auto modifier = modifier_text(part.modifier);
            // The non-capturing group makes the modifier apply to the whole text: "{ab}+" becomes
            // "(?:ab)+", where "ab+" would repeat only the "b".
            if (part.type == PartType::FixedText) {
                if (part.modifier == Modifier::None)
                    result += escape_regex(part.value);
                else
                    result += "(?:" + escape_regex(part.value) + ")" + std::string(modifier);
                continue;
            }
            std::string value = part.type == PartType::FullWildcard ? std::string(FULL_WILDCARD_REGEX)
                                                                    : segment_wildcard_regex(options);
            bool is_single = part.modifier == Modifier::None || part.modifier == Modifier::Optional;
            // With no surrounding text a repeat goes inside the capture, so that the capture spans
            // all repetitions and not just the last.
            if (part.prefix.empty() && part.suffix.empty()) {
                if (is_single)
                    result += "(" + value + ")" + std::string(modifier);
                else
                    result += "((?:" + value + ")" + std::string(modifier) + ")";
                continue;
            }
            auto prefix = escape_regex(part.prefix);
            auto suffix = escape_regex(part.suffix);
            if (is_single) {
                result += "(?:" + prefix + "(" + value + ")" + suffix + ")" + std::string(modifier);
                continue;
            }
            // Repeated values are separated by suffix and prefix together. For "/:path+" this
            // gives "(?:\/((?:[^\/]+?)(?:\/(?:[^\/]+?))*))": on "/a/b" the first value takes "a"
            // and the inner repeat takes "/b".
            result
                += "(?:" + prefix + "((?:" + value + ")(?:" + suffix + prefix + "(?:" + value + "))*)" + suffix + ")";
            // Zero or more is the one-or-more form made optional as a whole, prefix and suffix
            // included.
            if (part.modifier == Modifier::ZeroOrMore)
                result += "?";
        }
        result += "$";
        return result;
    }

    // The whole way from one component's text to its expression. It also serves
    // ConstructorStringParser, which needs the protocol compiled before the split is finished.
    [[nodiscard]] Result<std::shared_ptr<const re2::RE2>> compile_component(
        std::string_view text, Encoder encoder, const ComponentOptions& options)
    {
        auto tokens = TRY(tokenize(text, TokenizePolicy::Strict));
        auto parts = TRY(PatternStringParser(std::move(tokens), std::move(encoder), options).parse());
        // Quiet keeps RE2 from logging a bad expression itself. RE2 does not throw either, so ok()
        // has to be checked before the object is used.
        auto regex = std::make_shared<const re2::RE2>(generate_regex(parts, options), re2::RE2::Quiet);
        if (!regex->ok())
            return make_error("cannot compile `" + std::string(text) + "`: " + regex->error());
        return regex;
    }

    // ---- Encoders for the fixed text of each component ----

    enum class PercentEncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

    // Control characters, DEL and non-ASCII bytes are encoded in every set; the sets differ only
    // in the printable characters they add. The percent sign is in none of them, so "a%20b" passes
    // unchanged and is not encoded twice.
    bool needs_percent_encoding(unsigned char c, PercentEncodeSet set)
    {
        if (c < 0x20 || c > 0x7E)
            return true;
        auto in = [c](std::string_view chars) { return chars.find(static_cast<char>(c)) != std::string_view::npos; };
        switch (set) {
        case PercentEncodeSet::C0Control:
            return false;
        case PercentEncodeSet::Fragment:
            return in(" \"<>`");
        case PercentEncodeSet::Query:
            return in(" \"#<>");
        case PercentEncodeSet::SpecialQuery:
            return in(" \"#<>'");
        case PercentEncodeSet::Path:
            return in(" \"#<>?^`{}");
        case PercentEncodeSet::Userinfo:
            return in(" \"#<>?^`{}/:;=@[\\]|");
        }
        return false;
    }

    // Works byte by byte, so a two-byte character such as C3 A9 becomes "%C3%A9". The set is
    // captured by value, which lets the encoder outlive this call.
    Encoder percent_encoder(PercentEncodeSet set)
    {
        return [set](std::string_view text) -> Result<std::string> {
            static constexpr char HEX[] = "0123456789ABCDEF";
            std::string result;
            for (char c : text) {
                auto byte = static_cast<unsigned char>(c);
                if (!needs_percent_encoding(byte, set)) {
                    result += c;
                    continue;
                }
                result += '%';
                result += HEX[byte >> 4];
                result += HEX[byte & 0xF];
            }
            return result;
        };
    }

    // Lower-cases the text to agree with the scheme from url_components(). It may see only a piece
    // of the protocol, as "http" and "s" arrive separately for "http{s}?", so it checks characters
    // and not the scheme as a whole.
    Result<std::string> encode_protocol(std::string_view text)
    {
        for (char c : text) {
            if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.')
                return make_error("invalid protocol `" + std::string(text) + "`");
        }
        return ascii_lower(text);
    }

    // Goes through a number so that "0080" becomes "80", the form in which url_components() writes
    // a port.
    Result<std::string> encode_port(std::string_view text)
    {
        unsigned port = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
        // "80a" stops before the end of the text, a value too large for unsigned sets the error,
        // and 65536 fails the range check.
        if (text.empty() || error != std::errc {} || end != text.data() + text.size() || port > 65535)
            return make_error("invalid port `" + std::string(text) + "`");
        return std::to_string(port);
    }

    // Rejects characters that would end or corrupt a host. Colons and square brackets pass, since
    // IPv6 hosts contain them.
    Encoder hostname_encoder(bool is_special)
    {
        return [is_special](std::string_view text) -> Result<std::string> {
            for (char c : text) {
                if (std::string_view(" #%/<>?@\\^|").find(c) != std::string_view::npos
                    || static_cast<unsigned char>(c) < 0x20)
                    return make_error("invalid hostname `" + std::string(text) + "`");
            }
            // Hosts of special schemes compare without regard to ASCII case; other hosts are opaque.
            return is_special ? ascii_lower(text) : std::string(text);
        };
    }

    // ---- The constructor string: splitting the pattern text into components ----

    enum class ParserState {
        // Looks for the colon that ends the protocol. Nothing is stored until it is found; the
        // same tokens are then read again as Protocol.
        Init,
        Protocol,
        // Looks ahead for "@" to learn whether credentials come before the host, then goes back to
        // the start of the authority and reads it as Username or as Hostname.
        Authority,
        Username,
        Password,
        Hostname,
        Port,
        Pathname,
        Search,
        Hash,
        Done
    };

    using Component = UrlPattern::Component;
    using ComponentTexts = std::array<std::optional<std::string>, UrlPattern::COMPONENT_COUNT>;

    // Init, Authority and Done only scan or stop, so they have no component and change_state()
    // stores nothing when leaving them.
    std::optional<Component> component_of_state(ParserState state)
    {
        switch (state) {
        case ParserState::Protocol:
            return Component::Protocol;
        case ParserState::Username:
            return Component::Username;
        case ParserState::Password:
            return Component::Password;
        case ParserState::Hostname:
            return Component::Hostname;
        case ParserState::Port:
            return Component::Port;
        case ParserState::Pathname:
            return Component::Pathname;
        case ParserState::Search:
            return Component::Search;
        case ParserState::Hash:
            return Component::Hash;
        default:
            return std::nullopt;
        }
    }

    // The protocol is itself a pattern, so the question is whether it could match a special
    // scheme. "http{s}?" counts as special, and so does "*".
    bool matches_special_scheme(const re2::RE2& protocol)
    {
        return std::ranges::any_of(
            SPECIAL_SCHEMES, [&](const auto& special) { return re2::RE2::FullMatch(special.scheme, protocol); });
    }

    class ConstructorStringParser {
    public:
        ConstructorStringParser(std::string_view input, std::vector<Token> tokens)
            : m_input(input)
            , m_tokens(std::move(tokens))
        {
        }

        [[nodiscard]] Result<ComponentTexts> parse()
        {
            while (m_token_index < m_tokens.size()) {
                // One token per round, unless a state change sets this to 0 because it has already
                // placed the index on the token to read next.
                m_token_increment = 1;
                if (m_tokens[m_token_index].type == TokenType::End) {
                    if (m_state == ParserState::Init) {
                        // No protocol: a relative pattern, which needs a base URL we never have.
                        return make_error("a URL pattern must be absolute (it has no protocol)");
                    }
                    if (m_state == ParserState::Authority) {
                        rewind_and_set_state(ParserState::Hostname);
                        m_token_index += m_token_increment;
                        continue;
                    }
                    change_state(ParserState::Done, 0);
                    break;
                }
                // Inside braces nothing acts as a separator, so a "/" or ":" there stays in the
                // current component. The closing brace itself drops the depth and goes on to
                // step().
                if (m_group_depth > 0) {
                    if (token_is(m_token_index, TokenType::Close))
                        --m_group_depth;
                    else {
                        m_token_index += m_token_increment;
                        continue;
                    }
                }
                if (token_is(m_token_index, TokenType::Open)) {
                    ++m_group_depth;
                    m_token_index += m_token_increment;
                    continue;
                }
                TRY(step());
                m_token_index += m_token_increment;
            }
            // A host written without a port means the default port, not any port. The empty text
            // matches the empty port that url_components() reports when the URL names none or the
            // default.
            if (m_result[component_index(Component::Hostname)] && !m_result[component_index(Component::Port)])
                m_result[component_index(Component::Port)] = "";
            return m_result;
        }

    private:
        // Decides whether the current token ends the current component. Tokens that fit no case
        // are passed over and end up in the slice taken at the next state change.
        [[nodiscard]] Result<void> step()
        {
            switch (m_state) {
            case ParserState::Init:
                if (is_char(m_token_index, ":"))
                    rewind_and_set_state(ParserState::Protocol);
                break;
            case ParserState::Protocol:
                if (is_char(m_token_index, ":")) {
                    // Compiled here to reject a bad protocol early and to learn whether it is
                    // special; the final expression is compiled later from the stored text.
                    auto protocol = TRY(compile_component(make_component_string(), encode_protocol, {}));
                    auto next_state = ParserState::Pathname;
                    // Skips just the colon, or all of "://". For "data\:foo", with no slashes and
                    // no special scheme, the protocol is "data" and the pathname "foo".
                    size_t skip = 1;
                    if (is_char(m_token_index + 1, "/") && is_char(m_token_index + 2, "/")) {
                        next_state = ParserState::Authority;
                        skip = 3;
                    } else if (matches_special_scheme(*protocol)) {
                        next_state = ParserState::Authority;
                    }
                    change_state(next_state, skip);
                }
                break;
            case ParserState::Authority:
                if (is_char(m_token_index, "@"))
                    rewind_and_set_state(ParserState::Username);
                else if (is_char(m_token_index, "/") || is_search_prefix() || is_char(m_token_index, "#"))
                    rewind_and_set_state(ParserState::Hostname);
                break;
            case ParserState::Username:
                if (is_char(m_token_index, ":"))
                    change_state(ParserState::Password, 1);
                else if (is_char(m_token_index, "@"))
                    change_state(ParserState::Hostname, 1);
                break;
            case ParserState::Password:
                if (is_char(m_token_index, "@"))
                    change_state(ParserState::Hostname, 1);
                break;
            case ParserState::Hostname:
                // Colons inside brackets belong to an IPv6 address. In "[\:\:1]:8080" the depth is
                // 1 at the first two colons and 0 at the last, which starts the port.
                if (is_char(m_token_index, "["))
                    ++m_ipv6_bracket_depth;
                else if (is_char(m_token_index, "]"))
                    --m_ipv6_bracket_depth;
                else if (is_char(m_token_index, ":") && m_ipv6_bracket_depth == 0)
                    change_state(ParserState::Port, 1);
                else if (is_char(m_token_index, "/"))
                    change_state(ParserState::Pathname, 0);
                else if (is_search_prefix())
                    change_state(ParserState::Search, 1);
                else if (is_char(m_token_index, "#"))
                    change_state(ParserState::Hash, 1);
                break;
            case ParserState::Port:
                if (is_char(m_token_index, "/"))
                    change_state(ParserState::Pathname, 0);
                else if (is_search_prefix())
                    change_state(ParserState::Search, 1);
                else if (is_char(m_token_index, "#"))
                    change_state(ParserState::Hash, 1);
                break;
            case ParserState::Pathname:
                if (is_search_prefix())
                    change_state(ParserState::Search, 1);
                else if (is_char(m_token_index, "#"))
                    change_state(ParserState::Hash, 1);
                break;
            case ParserState::Search:
                if (is_char(m_token_index, "#"))
                    change_state(ParserState::Hash, 1);
                break;
            // Nothing ends the hash except the End token, so later "?" and "#" characters stay in
            // it.
            case ParserState::Hash:
            case ParserState::Done:
                break;
            }
            return {};
        }

        // Clamping to the last token makes looking one or two tokens ahead valid near the end: the
        // End token has an empty value and matches no separator.
        const Token& safe_token(size_t index) const { return m_tokens[std::min(index, m_tokens.size() - 1)]; }

        bool token_is(size_t index, TokenType type) const { return safe_token(index).type == type; }

        // A syntax character that is plain text here (not a group, name or modifier).
        bool is_char(size_t index, std::string_view value) const
        {
            const auto& token = safe_token(index);
            if (token.value != value)
                return false;
            // InvalidChar has to count, because lenient tokenizing gives that type to the colon in
            // "://". A group such as ":id" is a Name token and never acts as a separator.
            return token.type == TokenType::Char || token.type == TokenType::EscapedChar
                || token.type == TokenType::InvalidChar;
        }

        // "?" starts the search unless it is the modifier of the token before it.
        bool is_search_prefix() const
        {
            // Only an escaped "\?" gets through here, as a bare one is tokenized as OtherModifier.
            // It lets a pattern start its search right after a group, as in "/:id\?q=1".
            if (is_char(m_token_index, "?"))
                return true;
            if (safe_token(m_token_index).value != "?")
                return false;
            if (m_token_index == 0)
                return true;
            // After a name, a closing brace or an asterisk the "?" is a modifier, so "/:id?" has
            // no search, while "/a?b=1" is split into "/a" and "b=1".
            auto previous = safe_token(m_token_index - 1).type;
            return previous != TokenType::Name && previous != TokenType::Close && previous != TokenType::Asterisk;
        }

        // Slices the original input from the component's start up to, not including, the current
        // token. Escapes and group syntax survive, which compile_component() needs when it
        // tokenizes the text again.
        std::string make_component_string() const
        {
            size_t start = safe_token(m_component_start).index;
            size_t end = safe_token(m_token_index).index;
            return std::string(m_input.substr(start, end - start));
        }

        void set_if_absent(Component component, std::string value)
        {
            auto& slot = m_result[component_index(component)];
            if (!slot)
                slot = std::move(value);
        }

        // Stores the finished component, gives defaults to those jumped over, then moves on. The
        // order matters: the slice and the default rules both depend on the old state and
        // position.
        void change_state(ParserState new_state, size_t skip)
        {
            if (auto component = component_of_state(m_state))
                m_result[component_index(*component)] = make_component_string();
            auto in = [this](std::initializer_list<ParserState> states) {
                return std::ranges::find(states, m_state) != states.end();
            };
            if (m_state != ParserState::Init && new_state != ParserState::Done) {
                using enum ParserState;
                if (in({ Protocol, Authority, Username, Password })
                    && (new_state == Port || new_state == Pathname || new_state == Search || new_state == Hash))
                    set_if_absent(Component::Hostname, "");
                if (in({ Protocol, Authority, Username, Password, Hostname, Port })
                    && (new_state == Search || new_state == Hash))
                    set_if_absent(Component::Pathname, protocol_is_special() ? "/" : "");
                if (in({ Protocol, Authority, Username, Password, Hostname, Port, Pathname }) && new_state == Hash)
                    set_if_absent(Component::Search, "");
            }
            m_state = new_state;
            m_token_index += skip;
            // Taken after the skip, so the new component begins behind its separator.
            m_component_start = m_token_index;
            m_token_increment = 0;
        }

        // Returns to the start of the current component to read the same tokens under another
        // state. Unlike change_state() it stores nothing and leaves the start where it is.
        void rewind_and_set_state(ParserState state)
        {
            m_token_index = m_component_start;
            m_token_increment = 0;
            m_state = state;
        }

        bool protocol_is_special() const
        {
            const auto& protocol = m_result[component_index(Component::Protocol)];
            if (!protocol)
                return false;
            // This text already compiled once in step(); should it fail here, the protocol counts
            // as not special.
            auto compiled = compile_component(*protocol, encode_protocol, {});
            return compiled && matches_special_scheme(**compiled);
        }

        // A view, so the pattern text has to outlive the parser.
        std::string_view m_input;
        std::vector<Token> m_tokens;
        // An unset entry was never reached and later becomes "*"; an entry set to the empty string
        // matches only an empty component.
        ComponentTexts m_result;
        size_t m_component_start { 0 };
        size_t m_token_index { 0 };
        size_t m_token_increment { 1 };
        int m_group_depth { 0 };
        int m_ipv6_bracket_depth { 0 };
        ParserState m_state { ParserState::Init };
    };

    // ---- The URL under test, split into the same components ----

    [[nodiscard]] std::optional<std::array<std::string, UrlPattern::COMPONENT_COUNT>> url_components(
        std::string_view url)
    {
        GUniqueOutPtr<GError> error;
        // g_uri_parse() needs a terminated string, which a view does not guarantee.
        std::string text(url);
        // ENCODED keeps percent escapes as they are in the URL, to be compared with the encoded
        // text of the pattern. HAS_PASSWORD makes GLib split the user information into user and
        // password.
        GUniquePtr<GUri> parsed { g_uri_parse(
            text.c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_HAS_PASSWORD), &error.out_ptr()) };
        if (!parsed)
            return std::nullopt;
        // GLib returns null for parts the URL lacks, and a std::string must not be built from
        // null. An absent query and an empty one therefore look the same to a pattern.
        auto value = [](const char* part) { return part ? std::string(part) : std::string(); };
        auto scheme = ascii_lower(value(g_uri_get_scheme(parsed.get())));
        auto default_port = special_default_port(scheme);
        std::array<std::string, UrlPattern::COMPONENT_COUNT> components;
        components[component_index(Component::Protocol)] = scheme;
        components[component_index(Component::Username)] = value(g_uri_get_user(parsed.get()));
        components[component_index(Component::Password)] = value(g_uri_get_password(parsed.get()));
        auto host = value(g_uri_get_host(parsed.get()));
        // GLib returns an IPv6 host without its brackets, while the pattern's hostname keeps them,
        // so "::1" becomes "[::1]" again.
        if (host.find(':') != std::string::npos)
            host = "[" + host + "]";
        components[component_index(Component::Hostname)] = default_port ? ascii_lower(host) : host;
        int port = g_uri_get_port(parsed.get());
        if (port >= 0 && !(default_port && *default_port == std::to_string(port)))
            components[component_index(Component::Port)] = std::to_string(port);
        auto path = value(g_uri_get_path(parsed.get()));
        if (default_port && path.empty())
            path = "/";
        components[component_index(Component::Pathname)] = path;
        components[component_index(Component::Search)] = value(g_uri_get_query(parsed.get()));
        components[component_index(Component::Hash)] = value(g_uri_get_fragment(parsed.get()));
        return components;
    }

} // namespace

Result<UrlPattern> UrlPattern::parse(std::string_view pattern)
{
    auto parsed = parse_pattern(pattern);
    if (!parsed)
        return make_error("invalid URL pattern `" + std::string(pattern) + "`: " + parsed.error().message);
    return parsed;
}

// Does the work of parse(), which only puts the full pattern text in front of an error message.
Result<UrlPattern> UrlPattern::parse_pattern(std::string_view pattern)
{
    auto tokens = TRY(tokenize(pattern, TokenizePolicy::Lenient));
    auto texts = TRY(ConstructorStringParser(pattern, std::move(tokens)).parse());
    // Components the pattern does not mention accept anything. After this loop each optional holds
    // a value, which the dereferences below rely on.
    for (auto& text : texts) {
        if (!text)
            text = "*";
    }
    auto& port = *texts[component_index(Component::Port)];
    if (auto default_port = special_default_port(*texts[component_index(Component::Protocol)]);
        default_port && port == *default_port)
        port.clear();

    UrlPattern result;
    result.m_text = std::string(pattern);
    auto compile = [&](Component component, Encoder encoder, const ComponentOptions& options) -> Result<void> {
        const auto& text = *texts[component_index(component)];
        result.m_regexes[component_index(component)] = TRY(compile_component(text, std::move(encoder), options));
        return {};
    };
    TRY(compile(Component::Protocol, encode_protocol, {}));
    // Fixed here for all that follows: the host's case rule, the path's delimiter and the encode
    // sets for path and search.
    bool is_special = matches_special_scheme(*result.m_regexes[component_index(Component::Protocol)]);
    TRY(compile(Component::Username, percent_encoder(PercentEncodeSet::Userinfo), {}));
    TRY(compile(Component::Password, percent_encoder(PercentEncodeSet::Userinfo), {}));
    // With the dot as delimiter a named group covers one label: ":sub.a.com" matches "x.a.com" but
    // not "x.y.a.com". There is no prefix character, so a dot before a group is never optional
    // with it.
    TRY(compile(Component::Hostname, hostname_encoder(is_special), { .delimiter = ".", .prefix = "" }));
    TRY(compile(Component::Port, encode_port, {}));
    // Only special schemes have paths made of segments. For others there is no delimiter, so ":id"
    // after a slash also matches "a/b".
    if (is_special)
        TRY(compile(Component::Pathname, percent_encoder(PercentEncodeSet::Path), { .delimiter = "/", .prefix = "/" }));
    else
        TRY(compile(Component::Pathname, percent_encoder(PercentEncodeSet::C0Control), {}));
    TRY(compile(
        Component::Search, percent_encoder(is_special ? PercentEncodeSet::SpecialQuery : PercentEncodeSet::Query), {}));
    TRY(compile(Component::Hash, percent_encoder(PercentEncodeSet::Fragment), {}));
    return result;
}

// A URL that GLib cannot parse matches no pattern, not even one made of wildcards.
bool UrlPattern::test(std::string_view url) const
{
    auto components = url_components(url);
    if (!components)
        return false;
    // Stops at the first component that does not match. FullMatch needs the expression to cover
    // the entire component, and it is run on slots that parse_pattern() has filled.
    for (size_t i = 0; i < COMPONENT_COUNT; ++i) {
        if (!re2::RE2::FullMatch((*components)[i], *m_regexes[i]))
            return false;
    }
    return true;
}

// The reference points into the compiled expression, so it is valid only while that expression is
// alive.
const std::string& UrlPattern::component_regex(Component component) const
{
    return m_regexes[component_index(component)]->pattern();
}

} // namespace Brevon
