/*
 * Turns the `open` setting into a rule and checks paths against it. from_settings ends in the
 * default pattern, a custom pattern, the switched-off state or an error. check and validation_text
 * both read a missing pattern as switched off, so a refusal names the rule that caused it.
 */
#include "shell/open_rule.h"

#include "bridge/command_args.h"

namespace Brevon {

std::string scope_validation_message(size_t index, std::string_view validation)
{
    return "Scoped command argument at position " + std::to_string(index) + " was found, but failed regex validation "
        + std::string(validation);
}

OpenRule OpenRule::default_rule()
{
    // The default pattern is a constant of this program (a test compiles it), so it is compiled when the first path
    // is checked, not while the program starts.
    return OpenRule(ScopePattern::compile_on_first_use(std::string(DEFAULT_OPEN_PATTERN)));
}

Result<OpenRule> OpenRule::with_pattern(std::string source)
{
    return OpenRule(TRY(ScopePattern::compile(std::move(source))));
}

Result<OpenRule> OpenRule::from_settings(const Json& settings)
{
    if (settings.is_null())
        return default_rule();
    if (!settings.is_object())
        return make_error(invalid_type_message(settings, "struct Config"));
    // Keys are checked before `open` is read, so a misspelt key is an error instead of silently
    // giving the default rule.
    for (auto const& [key, value] : settings.items()) {
        if (key != "open")
            return make_error("unknown field `" + key + "`, expected `open`");
    }
    auto found = settings.find("open");
    if (found == settings.end())
        return default_rule();
    if (found->is_boolean())
        return found->get<bool>() ? default_rule() : switched_off();
    // No group is put round the text, so "a|b" becomes "^a|b$" and accepts "ab" through "^a"
    // alone.
    if (found->is_string())
        return with_pattern("^" + found->get<std::string>() + "$");
    return make_error("data did not match any variant of untagged enum OpenSetting");
}

Result<void> OpenRule::check(std::string_view path) const
{
    // Without a pattern every path is refused.
    if (!m_pattern || !m_pattern->is_found_in(path))
        return make_error(scope_validation_message(0, validation_text()));
    return {};
}

std::string_view OpenRule::validation_text() const
{
    return m_pattern ? std::string_view(m_pattern->source()) : OPEN_SWITCHED_OFF_VALIDATION;
}

} // namespace Brevon
