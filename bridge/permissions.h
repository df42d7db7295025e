#pragma once

#include "app/app_config.h"
#include "app/command_family.h"
#include "app/result.h"
#include "bridge/url_pattern.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace Brevon {

// The channel data fetch: admitted from every page without a grant.
constexpr std::string_view CHANNEL_FETCH_COMMAND = "plugin:__NATIVE_CHANNEL__|fetch";
// The global-scope key of application commands (those without the "plugin:" prefix); plugin commands use their
// family's manifest key ("core:window" for "plugin:window|set_title", "shell" for "plugin:shell|open").
constexpr std::string_view APP_ACL_SCOPE_KEY = "__app-acl__";

// Families decode the scope values handed to a call into their own item types; a value that does not decode fails the
// call with "error deserializing scope: <reason>".
[[nodiscard]] std::string scope_deserializing_error_text(std::string_view reason);

// The refusal text of a command: "Command <command> not allowed by ACL", with the full command as sent.
[[nodiscard]] std::string command_not_allowed_text(std::string_view command);

// The grant authority: which command may be called from which window, web view and page. Every bridge call passes
// through check() before any handler runs. Safe to call from any thread.
class PermissionAuthority {
public:
    explicit PermissionAuthority(GrantTables);

    // Local for the application's own content (native://localhost), remote for everything else.
    [[nodiscard]] static PageOrigin classify(std::string_view page_url);

    // Admits the call with the scope values of its admitting grants, or refuses it with
    // "Command <command> not allowed by ACL".
    [[nodiscard]] Result<CallScopes> check(std::string_view command, std::string_view window_label,
        std::string_view webview_label, PageOrigin, std::string_view page_url) const;

private:
    bool context_matches(const GrantEntry&, PageOrigin, std::string_view page_url) const;

    mutable std::mutex m_mutex;
    GrantTables m_tables; // Guarded by m_mutex.
    struct CompiledPattern {
        std::optional<UrlPattern> pattern; // Empty when the pattern does not parse.
        // The last page address tested and the outcome: a page makes its calls from one address, so a call costs a
        // comparison and not a parse and a match. Guarded by m_mutex.
        mutable std::optional<std::pair<std::string, bool>> last_test;
    };
    // The remote entries' patterns, compiled once. The map itself is immutable after construction.
    std::map<std::string, CompiledPattern> m_url_patterns;
};

} // namespace Brevon
