#pragma once

#include "app/embedded_resources.h"
#include "app/json.h"
#include "app/result.h"
#include "app/window_settings.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Brevon {

struct Identity {
    std::optional<std::string> product_name;
    std::optional<std::string> version;
    std::string identifier;
    std::optional<std::string> main_binary_name;
    std::optional<std::string> schema;
};

struct SemanticVersion {
    uint64_t major { 0 };
    uint64_t minor { 0 };
    uint64_t patch { 0 };
    std::string pre_release;
    std::string build;
    bool operator==(const SemanticVersion&) const = default;
};

struct PackageInfo {
    std::string name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct SecuritySettings {
    std::optional<std::string> csp;
    std::optional<std::string> dev_csp;
    bool freeze_prototype { false };
    bool dangerous_disable_asset_csp_modification { false };
    bool asset_protocol_enabled { false };
    std::vector<std::string> asset_protocol_scope;
    bool isolation_pattern { false }; // Off: the plain ("brownfield") pattern.
    std::vector<Json> capabilities; // Capability descriptions, as data.
    std::optional<std::vector<std::pair<std::string, std::string>>> headers;
};

struct ApplicationSection {
    std::vector<WindowSettings> windows;
    SecuritySettings security;
    bool has_tray { false };
    bool macos_private_api { false };
    bool with_global_api { false };
    bool use_identifier_as_gtk_application_id { false };
};

struct BuildSection {
    std::string frontend_dist;
    std::optional<std::string> dev_url;
    std::optional<std::string> before_dev_command;
    std::optional<std::string> before_build_command;
    std::optional<std::string> before_bundle_command;
    std::optional<std::vector<std::string>> features;
    bool remove_unused_commands { false };
    std::vector<std::string> additional_watch_folders;
};

struct PackagingSection {
    std::vector<std::string> icons;
    std::string minimum_macos_version;
    std::string minimum_ios_version;
    std::pair<uint32_t, uint32_t> dmg_window_size;
    std::pair<uint32_t, uint32_t> dmg_app_position;
    std::pair<uint32_t, uint32_t> dmg_applications_folder_position;
    std::string release;
};

struct Permission {
    std::string identifier;
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

struct PermissionManifest {
    std::vector<std::string> default_set; // In stored order.
    std::map<std::string, Permission> permissions; // Sorted by identifier.
};

// A grant entry admits (or, in the denied table, refuses) one command for matching callers.
struct GrantEntry {
    enum class Context { Local, Remote };
    Context context { Context::Local };
    std::string remote_url_pattern; // For Remote: a URL pattern the page URL must match.
    std::vector<std::string> windows;
    std::vector<std::string> webviews;
    std::optional<uint64_t> scope_id;
};

struct ScopeValues {
    std::vector<Json> allow;
    std::vector<Json> deny;
};

// Full command name to entries, looked up by the name as the page sent it without a copy.
using GrantTable = std::map<std::string, std::vector<GrantEntry>, std::less<>>;

struct GrantTables {
    GrantTable allowed;
    GrantTable denied;
    std::map<uint64_t, ScopeValues> command_scopes;
    std::map<std::string, ScopeValues> global_scopes; // Family key ("__app-acl__" for application commands).
    bool has_app_manifest { false };
};

// The program's only source of settings. Built once, read-only afterwards, shared by every thread.
struct AppConfig {
    Identity identity;
    PackageInfo package;
    ApplicationSection app;
    BuildSection build;
    PackagingSection bundle;
    std::map<std::string, Json> plugins; // Per-family settings.
    std::map<std::string, PermissionManifest> manifests;
    GrantTables grants;
    EmbeddedResources resources;

    // The settings of a family, or JSON null.
    [[nodiscard]] Json plugin_settings(const std::string& family) const;
    [[nodiscard]] const PermissionManifest* manifest(const std::string& key) const;
};

// Builds the compiled-in record. Reads no file, environment or argument.
[[nodiscard]] Result<AppConfig> build_app_config();

// Parses a semantic version text ("0.1.0", "1.2.3-rc.1+build.5"); any other text fails.
[[nodiscard]] Result<SemanticVersion> parse_semantic_version(std::string_view text);

// The hosted application's origin and the application identifier, as set for this build.
[[nodiscard]] std::string hosted_origin();
[[nodiscard]] std::string application_identifier();

} // namespace Brevon
