#pragma once

#include "app/result.h"

#include <memory>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace Brevon {

// A pattern that checks page-supplied paths and arguments. Its dialect: case-sensitive; `\w` is a Unicode word
// character (letters, marks, digits, connector punctuation of every script); `.` matches anything but a line feed;
// `^` and `$` match only at the very start and end of the text; alternation is leftmost-first; no back-references
// and no look-around (rejected when compiled). Matching takes linear time, whatever the page sends.
// Immutable once compiled; safe to share between threads.
class ScopePattern {
public:
    // Compiles the source text as written. Fails with "invalid regex <source>: <reason>".
    [[nodiscard]] static Result<ScopePattern> compile(std::string source);
    // A pattern of the program's own, compiled on its first search rather than now (compiling a pattern with `\w`,
    // which stands for several large Unicode classes, takes milliseconds). The source must be valid: a pattern the
    // engine refuses matches nothing.
    [[nodiscard]] static ScopePattern compile_on_first_use(std::string source);

    // Whether the pattern matches somewhere in the text (an unanchored search).
    [[nodiscard]] bool is_found_in(std::string_view text) const;

    // The source text, as given to compile (never the engine's rewritten form).
    [[nodiscard]] const std::string& source() const { return m_source; }

private:
    class Engine;

    ScopePattern(std::string source, std::shared_ptr<const Engine> engine)
        : m_source(std::move(source))
        , m_engine(std::move(engine))
    {
    }

    std::string m_source;
    std::shared_ptr<const Engine> m_engine;
};

// The engine's text for a source: `\w` and `\W` become explicit Unicode classes, everything else is kept. Fails for
// `\W` inside a bracket class, which the engine cannot express. Exposed for tests.
[[nodiscard]] Result<std::string> rewrite_word_classes(std::string_view source);

} // namespace Brevon
