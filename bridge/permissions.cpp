#include "bridge/permissions.h"

#include "app/ascii.h"
#include "app/glib_ptr.h"
#include "bridge/command_args.h"

#include <algorithm>
#include <fnmatch.h>

#include <glib.h>

namespace Brevon {

namespace {

// The manifest key of a family: the core families' are "core:<family>" ("core:window"); any other family's is its
// own name ("shell").
std::string manifest_family_key(std::string_view family)
{
    static constexpr std::string_view CORE_FAMILIES[]
        = { "app", "event", "image", "menu", "path", "resources", "tray", "webview", "window" };
    for (auto core : CORE_FAMILIES) {
        if (family == core)
            return "core:" + std::string(family);
    }
    return std::string(family);
}

    // Scheme and host of the application's own content origin: pages there count as local.
    constexpr std::string_view LOCAL_SCHEME = "native";
    constexpr std::string_view LOCAL_HOST = "localhost";

    bool glob_matches_any(const std::vector<std::string>& patterns, std::string_view label)
    {
        std::string const text(label);
        return std::ranges::any_of(patterns, [&](const std::string& pattern) {
            // A pattern without wildcards, brackets or escapes matches only itself. The usual labels take this path:
            // in a multibyte locale fnmatch converts both texts to wide characters on every call.
            if (pattern.find_first_of("*?[\\") == std::string::npos)
                return pattern == text;
            // No FNM_PATHNAME and no FNM_PERIOD: a label is one flat name, matched whole and case-sensitively.
            return fnmatch(pattern.c_str(), text.c_str(), 0) == 0;
        });
    }

    void append_scope(const ScopeValues& scope, std::vector<Json>& allow, std::vector<Json>& deny)
    {
        allow.insert(allow.end(), scope.allow.begin(), scope.allow.end());
        deny.insert(deny.end(), scope.deny.begin(), scope.deny.end());
    }

} // namespace

std::string scope_deserializing_error_text(std::string_view reason)
{
    return "error deserializing scope: " + std::string(reason);
}

std::string command_not_allowed_text(std::string_view command)
{
    return "Command " + std::string(command) + " not allowed by ACL";
}

PermissionAuthority::PermissionAuthority(GrantTables tables)
    : m_tables(std::move(tables))
{
    // Remote entries are compiled once here, so that a call costs a match and not a parse. A pattern that does not
    // parse never matches: such an entry grants (or refuses) nothing.
    auto compile_all = [this](const GrantTable& table) {
        for (const auto& [command, entries] : table) {
            for (const auto& entry : entries) {
                if (entry.context != GrantEntry::Context::Remote || m_url_patterns.contains(entry.remote_url_pattern))
                    continue;
                auto pattern = UrlPattern::parse(entry.remote_url_pattern);
                m_url_patterns.emplace(entry.remote_url_pattern,
                    CompiledPattern {
                        .pattern = pattern ? std::optional<UrlPattern>(std::move(*pattern)) : std::nullopt,
                        .last_test = std::nullopt,
                    });
            }
        }
    };
    compile_all(m_tables.allowed);
    compile_all(m_tables.denied);
}

PageOrigin PermissionAuthority::classify(std::string_view page_url)
{
    // Security: this decides whether a page is the application's own content. Scheme and host compare exactly, as
    // the engine serialises them; an address that does not parse is remote.
    // A local address names its scheme literally (a scheme has no escapes), so an address without "native:" in any
    // letter case is remote without being parsed: the hosted pages' calls take this path.
    auto const scheme_prefix = std::string(LOCAL_SCHEME) + ":";
    auto const local_scheme
        = std::ranges::search(page_url, scheme_prefix, [](char a, char b) { return to_ascii_lower(a) == b; });
    if (local_scheme.empty())
        return PageOrigin::Remote;
    std::string text(page_url);
    GUniqueOutPtr<GError> error;
    GUniquePtr<GUri> uri { g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, &error.out_ptr()) };
    if (!uri)
        return PageOrigin::Remote;
    const char* scheme = g_uri_get_scheme(uri.get());
    const char* host = g_uri_get_host(uri.get());
    // The base URL native://localhost has this scheme and host, so "relative to the base" (same scheme, host and
    // port) is already covered: any port on native://localhost is local. No other custom scheme is the
    // application's own.
    if (!scheme || !host || scheme != LOCAL_SCHEME || host != LOCAL_HOST)
        return PageOrigin::Remote;
    // GUri hands back the host with its escapes decoded, but the host of a non-web scheme keeps them: the engine
    // counts "local%68ost" as another host, and so must we.
    auto authority = std::string_view(text).substr(LOCAL_SCHEME.size() + std::string_view("://").size());
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (authority.substr(authority.rfind('@') + 1).find('%') != std::string_view::npos)
        return PageOrigin::Remote;
    return PageOrigin::Local;
}

bool PermissionAuthority::context_matches(const GrantEntry& entry, PageOrigin origin, std::string_view page_url) const
{
    if (entry.context == GrantEntry::Context::Local)
        return origin == PageOrigin::Local;
    if (origin != PageOrigin::Remote)
        return false;
    auto found = m_url_patterns.find(entry.remote_url_pattern);
    if (found == m_url_patterns.end() || !found->second.pattern)
        return false;
    // Called with m_mutex held, which guards the remembered test.
    auto& last_test = found->second.last_test;
    if (!last_test || last_test->first != page_url)
        last_test.emplace(std::string(page_url), found->second.pattern->test(page_url));
    return last_test->second;
}

Result<CallScopes> PermissionAuthority::check(std::string_view command, std::string_view window_label,
    std::string_view webview_label, PageOrigin origin, std::string_view page_url) const
{
    // Security: nothing a page sends runs before this admits it.
    auto plugin = split_plugin_command(command);
    if (command == CHANNEL_FETCH_COMMAND)
        return CallScopes {};

    std::scoped_lock lock(m_mutex);
    if (!plugin && origin == PageOrigin::Local && !m_tables.has_app_manifest)
        return CallScopes {};

    // A denied entry refuses its command for every caller its context matches (local with local, remote with a
    // remote page its pattern matches), whatever the window and web view.
    if (auto denied = m_tables.denied.find(command); denied != m_tables.denied.end()) {
        bool refuses = std::ranges::any_of(
            denied->second, [&](const GrantEntry& entry) { return context_matches(entry, origin, page_url); });
        if (refuses)
            return make_error(command_not_allowed_text(command));
    }

    auto allowed = m_tables.allowed.find(command);
    if (allowed == m_tables.allowed.end())
        return make_error(command_not_allowed_text(command));

    CallScopes scopes;
    bool is_admitted = false;
    for (const auto& entry : allowed->second) {
        if (!context_matches(entry, origin, page_url))
            continue;
        if (!glob_matches_any(entry.webviews, webview_label) && !glob_matches_any(entry.windows, window_label))
            continue;
        is_admitted = true;
        if (!entry.scope_id)
            continue;
        if (auto scope = m_tables.command_scopes.find(*entry.scope_id); scope != m_tables.command_scopes.end())
            append_scope(scope->second, scopes.allow, scopes.deny);
    }
    if (!is_admitted)
        return make_error(command_not_allowed_text(command));

    auto global_key = plugin ? manifest_family_key(plugin->family) : std::string(APP_ACL_SCOPE_KEY);
    if (auto global = m_tables.global_scopes.find(global_key); global != m_tables.global_scopes.end())
        append_scope(global->second, scopes.global_allow, scopes.global_deny);
    return scopes;
}

} // namespace Brevon
