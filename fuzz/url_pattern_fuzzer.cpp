// libFuzzer target: a URL pattern text, then URLs tested against it. The input's first line is the pattern; every
// further line is one URL. Aborts when the matcher is not a function of its input: a pattern that parses must parse
// again from its own text into the same expressions, and a URL must get the same answer each time it is tested.
#include "bridge/url_pattern.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using Brevon::UrlPattern;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    auto end_of_pattern = input.find('\n');
    auto pattern_text = input.substr(0, end_of_pattern);
    auto urls = end_of_pattern == std::string_view::npos ? std::string_view() : input.substr(end_of_pattern + 1);

    auto pattern = UrlPattern::parse(pattern_text);
    if (!pattern) {
        if (pattern.error().message.empty())
            abort();
        return 0;
    }
    auto again = UrlPattern::parse(pattern->text());
    if (!again)
        abort();
    for (size_t i = 0; i < UrlPattern::COMPONENT_COUNT; ++i) {
        auto component = static_cast<UrlPattern::Component>(i);
        if (pattern->component_regex(component) != again->component_regex(component))
            abort();
    }
    while (!urls.empty()) {
        auto end_of_url = urls.find('\n');
        auto url = urls.substr(0, end_of_url);
        urls = end_of_url == std::string_view::npos ? std::string_view() : urls.substr(end_of_url + 1);
        if (pattern->test(url) != again->test(url))
            abort();
    }
    return 0;
}
