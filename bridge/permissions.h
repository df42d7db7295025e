#pragma once

#include "app/app_config.h"
#include "app/command_family.h"
#include "app/result.h"

#include <mutex>
#include <string>
#include <string_view>

namespace Brevon {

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
    mutable std::mutex m_mutex;
    GrantTables m_tables; // Guarded by m_mutex.
};

} // namespace Brevon
