#pragma once

#include "app/json.h"
#include "app/result.h"
#include "shell/scope_pattern.h"

#include <optional>
#include <string>
#include <string_view>

namespace Brevon {

// The rule a path must meet before "open" hands it to the desktop, used when the configuration says nothing else.
constexpr std::string_view DEFAULT_OPEN_PATTERN = "^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+";

// The validation text of the refusal when opening is switched off.
constexpr std::string_view OPEN_SWITCHED_OFF_VALIDATION = "native^";

// What "open" accepts, fixed at set-up: either nothing (opening switched off) or one pattern that must be found in
// the path. Immutable; safe to share between threads.
class OpenRule {
public:
    // From the family's settings: JSON null (no settings) or an object whose one optional key `open` is true (the
    // default pattern), false (switched off) or a string T (the pattern "^" T "$").
    [[nodiscard]] static Result<OpenRule> from_settings(const Json& settings);
    [[nodiscard]] static OpenRule default_rule();
    [[nodiscard]] static OpenRule switched_off() { return OpenRule(std::nullopt); }
    // A pattern source used as written (already anchored as the caller wants).
    [[nodiscard]] static Result<OpenRule> with_pattern(std::string source);

    // Security: every path the page asks to open passes here first. Fails with "Scoped command argument at position
    // 0 was found, but failed regex validation <source>" ("native^" when switched off).
    [[nodiscard]] Result<void> check(std::string_view path) const;

    [[nodiscard]] bool is_switched_off() const { return !m_pattern; }
    // The source text of the pattern, or "native^" when switched off.
    [[nodiscard]] std::string_view validation_text() const;

private:
    explicit OpenRule(std::optional<ScopePattern> pattern)
        : m_pattern(std::move(pattern))
    {
    }

    std::optional<ScopePattern> m_pattern;
};

// "Scoped command argument at position <index> was found, but failed regex validation <validation>".
[[nodiscard]] std::string scope_validation_message(size_t index, std::string_view validation);

} // namespace Brevon
