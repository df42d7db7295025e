#pragma once

#include "app/result.h"

#include <array>
#include <memory>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace Brevon {

// A URL pattern in the WHATWG constructor-string form ("https://*.example.com/*", "http://127.0.0.1:*/*"): one
// regular expression per URL component, built from fixed text, `*`, `:name`, `{...}` groups and the `?`, `+` and `*`
// modifiers. Custom regular-expression groups "(...)" are refused, because our regex engine is not the dialect
// the pattern syntax assumes. Components the text leaves out match anything. Immutable; safe to share between threads.
class UrlPattern {
public:
    enum class Component { Protocol, Username, Password, Hostname, Port, Pathname, Search, Hash };
    static constexpr size_t COMPONENT_COUNT = 8;

    // Parses a pattern text; fails with a message naming what is wrong.
    [[nodiscard]] static Result<UrlPattern> parse(std::string_view pattern);

    // Whether an absolute URL matches every component. A text that is not a URL matches nothing.
    [[nodiscard]] bool test(std::string_view url) const;

    [[nodiscard]] const std::string& text() const { return m_text; }
    // The regular expression compiled for one component (for diagnostics and tests).
    [[nodiscard]] const std::string& component_regex(Component) const;

private:
    UrlPattern() = default;
    [[nodiscard]] static Result<UrlPattern> parse_pattern(std::string_view);

    std::string m_text;
    std::array<std::shared_ptr<const re2::RE2>, COMPONENT_COUNT> m_regexes;
};

} // namespace Brevon
