#pragma once

#include "app/app_config.h"
#include "app/json.h"
#include "app/result.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Brevon {

// A permission identifier "<family key>:<name>": "core:window:allow-set-title", "shell:allow-open", "core:default".
// The family key is everything before the last ":".
struct PermissionId {
    std::string family_key;
    std::string name;

    // Fails on a text without ":" or with an empty family key or name.
    [[nodiscard]] static Result<PermissionId> parse(std::string_view text);
    [[nodiscard]] std::string text() const { return family_key + ":" + name; }
};

// One permission reference of a capability, with the scope values it hands to the calls it admits.
struct CapabilityPermission {
    PermissionId id;
    std::optional<ScopeValues> scope;
};

// A named grant of permissions to windows, web views and page origins.
struct Capability {
    std::string identifier;
    std::vector<std::string> windows; // Label globs.
    std::vector<std::string> webviews; // Label globs.
    bool local { true };
    std::vector<std::string> remote_urls; // URL patterns of the remote pages it applies to.
    std::vector<CapabilityPermission> permissions;
};

// Reads one capability: {"identifier", "description"?, "windows"?, "webviews"?, "local"?, "remote"?: {"urls"},
// "permissions"}, each permission an identifier or {"identifier", "allow"?, "deny"?}. Unknown keys and URL patterns
// that do not parse fail.
[[nodiscard]] Result<Capability> read_capability(const Json&);

// Turns capabilities (a JSON array of capability objects) into grant tables, resolving permission identifiers through
// the manifests: "allow-x" and "deny-x" give their commands, "<family>:default" its default set (the members of
// "core:default" are other families' sets). Commands are keyed by their full name: family key "core:window" gives
// "plugin:window|<command>", "shell" gives "plugin:shell|<command>". Each capability makes one local entry (unless
// "local" is false) and one remote entry per URL pattern, for every command; an entry admits a caller whose window
// matches one of "windows" or whose web view matches one of "webviews" (both default to none). A scoped permission
// gets a scope id of its own, carried by every entry it makes. Capability identifiers must be unique.
// Pure; any thread.
[[nodiscard]] Result<GrantTables> resolve_capabilities(
    const Json& capabilities, const std::map<std::string, PermissionManifest>& manifests);

} // namespace Brevon
