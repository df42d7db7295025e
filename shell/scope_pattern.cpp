#include "shell/scope_pattern.h"

#include <mutex>
#include <optional>
#include <re2/re2.h>

namespace Brevon {

// The compiled form, made at once or on the first search (once, whichever thread searches first).
class ScopePattern::Engine {
public:
    explicit Engine(std::unique_ptr<const RE2> compiled)
        : m_compiled(std::move(compiled))
    {
    }
    // Nothing: a source the rewriting refused.
    explicit Engine(std::optional<std::string> engine_source)
        : m_engine_source(std::move(engine_source))
    {
    }

    // Null when the engine refuses the source.
    const RE2* compiled() const
    {
        std::call_once(m_once, [this] {
            if (!m_compiled && m_engine_source)
                m_compiled = std::make_unique<const RE2>(*m_engine_source, options());
        });
        return m_compiled && m_compiled->ok() ? m_compiled.get() : nullptr;
    }

    // The defaults are the dialect: UTF-8, case-sensitive, "." without line feeds, "^"/"$" at the text's ends only,
    // leftmost-first alternation.
    static RE2::Options options()
    {
        RE2::Options options;
        options.set_log_errors(false);
        return options;
    }

private:
    std::optional<std::string> m_engine_source;
    mutable std::once_flag m_once;
    mutable std::unique_ptr<const RE2> m_compiled;
};

namespace {

// The Unicode word characters: Alphabetic, marks, decimal digits, connector punctuation and the joiners. The
// engine has no Alphabetic property, so it is written with categories (letters and letter numbers) and the few
// other alphabetic ranges (circled and squared Latin letters).
constexpr std::string_view WORD_CLASS_BODY = "\\p{L}\\p{M}\\p{Nd}\\p{Nl}\\p{Pc}\\x{200C}\\x{200D}\\x{24B6}-\\x{24E9}"
                                             "\\x{1F130}-\\x{1F149}\\x{1F150}-\\x{1F169}\\x{1F170}-\\x{1F189}";

} // namespace

Result<std::string> rewrite_word_classes(std::string_view source)
{
    std::string out;
    out.reserve(source.size() + 16);
    bool in_class = false;
    // True just after "[" or "[^", where a "]" is a literal member rather than the end of the class.
    bool at_class_start = false;
    for (size_t at = 0; at < source.size(); ++at) {
        char const c = source[at];
        if (c == '\\' && at + 1 < source.size()) {
            char const next = source[at + 1];
            at_class_start = false;
            if (next == 'Q') {
                // A quoted run stays as it is, up to "\E" or the end.
                auto end = source.find("\\E", at + 2);
                auto stop = end == std::string_view::npos ? source.size() : end + 2;
                out.append(source.substr(at, stop - at));
                at = stop - 1;
                continue;
            }
            if (next == 'w') {
                if (in_class)
                    out.append(WORD_CLASS_BODY);
                else
                    out.append("[").append(WORD_CLASS_BODY).append("]");
                ++at;
                continue;
            }
            if (next == 'W') {
                if (in_class)
                    return make_error("\\W inside a character class is not supported");
                out.append("[^").append(WORD_CLASS_BODY).append("]");
                ++at;
                continue;
            }
            out.push_back(c);
            out.push_back(next);
            ++at;
            continue;
        }
        if (in_class) {
            if (c == '[' && at + 1 < source.size() && source[at + 1] == ':') {
                // A named class such as [:alpha:] keeps its own closing bracket.
                auto end = source.find(":]", at + 2);
                if (end != std::string_view::npos) {
                    out.append(source.substr(at, end + 2 - at));
                    at = end + 1;
                    at_class_start = false;
                    continue;
                }
            }
            if (c == ']' && !at_class_start)
                in_class = false;
            if (c == '^' && at_class_start && at > 0 && source[at - 1] == '[') {
                out.push_back(c);
                continue;
            }
            at_class_start = false;
            out.push_back(c);
            continue;
        }
        if (c == '[') {
            in_class = true;
            at_class_start = true;
        }
        out.push_back(c);
    }
    return out;
}

Result<ScopePattern> ScopePattern::compile(std::string source)
{
    auto const options = Engine::options();
    // The source is checked as written first, so that an error quotes the text the configuration holds.
    if (RE2 as_written(source, options); !as_written.ok())
        return make_error("invalid regex " + source + ": " + as_written.error());
    auto rewritten = rewrite_word_classes(source);
    if (!rewritten)
        return make_error("invalid regex " + source + ": " + rewritten.error().message);
    auto compiled = std::make_unique<const RE2>(*rewritten, options);
    if (!compiled->ok())
        return make_error("invalid regex " + source + ": " + compiled->error());
    return ScopePattern(std::move(source), std::make_shared<const Engine>(std::move(compiled)));
}

ScopePattern ScopePattern::compile_on_first_use(std::string source)
{
    auto rewritten = rewrite_word_classes(source);
    auto engine = std::make_shared<const Engine>(rewritten ? std::optional(std::move(*rewritten)) : std::nullopt);
    return ScopePattern(std::move(source), std::move(engine));
}

bool ScopePattern::is_found_in(std::string_view text) const
{
    // A pattern the engine refused matches nothing.
    auto const* compiled = m_engine->compiled();
    return compiled && RE2::PartialMatch(text, *compiled);
}

} // namespace Brevon
