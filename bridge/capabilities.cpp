/*
 * Turns the JSON description of capabilities into tables that list, per full command name, who may
 * call it and who may not. Each capability is first read and validated on its own, then its
 * permission references are expanded through the manifests into commands, and every command is
 * combined with the capability's local and remote contexts. Failures travel upwards as results,
 * and the first one ends the whole run, so a caller gets complete tables or an error. Scope ids
 * and the check for repeated identifiers span all capabilities of a call.
 */
#include "bridge/capabilities.h"

#include "bridge/url_pattern.h"

#include <algorithm>
#include <array>
#include <set>
#include <span>
#include <tuple>
#include <utility>

namespace Brevon {

namespace {

    constexpr std::string_view DEFAULT_SET_NAME = "default";
    constexpr std::string_view CORE_FAMILY_PREFIX = "core:";

    // Error messages list the keys in this order, so a reordering changes their text.
    constexpr std::array<std::string_view, 7> CAPABILITY_KEYS { "identifier", "description", "windows", "webviews",
        "local", "remote", "permissions" };

    std::string quoted_list(std::span<const std::string_view> names)
    {
        std::string text;
        for (std::string_view name : names) {
            if (!text.empty())
                text += ", ";
            text += "`" + std::string(name) + "`";
        }
        return text;
    }

    // Rejecting unknown keys keeps a misspelt restriction from being silently dropped: "window"
    // instead of "windows" stops the load and the message names the accepted fields.
    [[nodiscard]] Result<void> check_keys(const Json& object, std::span<const std::string_view> accepted)
    {
        for (const auto& [key, value] : object.items()) {
            if (std::ranges::find(accepted, key) == accepted.end())
                return make_error("unknown field `" + key + "`, expected one of " + quoted_list(accepted));
        }
        return {};
    }

    // One item of another type rejects the whole list, while an empty array is accepted and gives
    // an empty list. The field name serves only the message.
    [[nodiscard]] Result<std::vector<std::string>> read_string_list(const Json& value, std::string_view field)
    {
        if (!value.is_array())
            return make_error("`" + std::string(field) + "` must be an array of strings");
        std::vector<std::string> list;
        for (const auto& item : value) {
            if (!item.is_string())
                return make_error("`" + std::string(field) + "` must be an array of strings");
            list.push_back(item.get<std::string>());
        }
        return list;
    }

    // Items keep whatever JSON type they have, because scope values are not interpreted here: an
    // object and a plain string are equally accepted.
    [[nodiscard]] Result<std::vector<Json>> read_value_list(const Json& value, std::string_view field)
    {
        if (!value.is_array())
            return make_error("`" + std::string(field) + "` must be an array");
        return std::vector<Json>(value.begin(), value.end());
    }

    // The two spellings differ in more than form. A plain string leaves the scope unset, while an
    // object always gets one, even if it names neither "allow" nor "deny", and so later receives a
    // scope id of its own.
    [[nodiscard]] Result<CapabilityPermission> read_permission(const Json& value)
    {
        if (value.is_string())
            return CapabilityPermission { .id = TRY(PermissionId::parse(value.get<std::string>())), .scope = {} };
        if (!value.is_object())
            return make_error("a permission must be an identifier or an object with `identifier`, `allow` and `deny`");
        static constexpr std::array<std::string_view, 3> keys { "identifier", "allow", "deny" };
        // Keys are checked before the identifier is looked for, so {"id": "shell:allow-open"} is
        // reported as an unknown field and not as a missing one.
        TRY(check_keys(value, keys));
        if (!value.contains("identifier"))
            return make_error("missing field `identifier`");
        if (!value["identifier"].is_string())
            return make_error("`identifier` must be a string");
        CapabilityPermission permission { .id = TRY(PermissionId::parse(value["identifier"].get<std::string>())),
            .scope = ScopeValues {} };
        if (value.contains("allow"))
            permission.scope->allow = TRY(read_value_list(value["allow"], "allow"));
        if (value.contains("deny"))
            permission.scope->deny = TRY(read_value_list(value["deny"], "deny"));
        return permission;
    }

    // The commands one permission reference stands for, as (family key, command, is allowed) in manifest order.
    struct ResolvedCommand {
        std::string family_key;
        std::string command;
        bool is_allowed;
    };

    // Expands permission references depth first. It keeps a reference to the manifests, which must
    // outlive it, and a stack of the default sets being expanded. The stack is unwound only on
    // success, so a resolver must not be used again after an error; resolve_capabilities stops at
    // the first one.
    class PermissionResolver {
    public:
        explicit PermissionResolver(const std::map<std::string, PermissionManifest>& manifests)
            : m_manifests(manifests)
        {
        }

        [[nodiscard]] Result<std::vector<ResolvedCommand>> resolve(const PermissionId& id)
        {
            std::vector<ResolvedCommand> commands;
            TRY(resolve_into(id, commands));
            return commands;
        }

    private:
        // Appends to the caller's list, so the members of nested sets end up in one flat sequence
        // in the order the manifests give them.
        [[nodiscard]] Result<void> resolve_into(const PermissionId& id, std::vector<ResolvedCommand>& commands)
        {
            auto manifest = m_manifests.find(id.family_key);
            if (manifest == m_manifests.end())
                return make_error("unknown permission `" + id.text() + "`");
            // The name "default" is reserved for the set: it is looked up here before the family's
            // permissions, so a permission of that name would not be reached.
            if (id.name == DEFAULT_SET_NAME) {
                // Only sets on the current path count as a loop. With "a:default" naming
                // "b:default" and the reverse, the stack holds both when "a:default" comes up
                // again, and expansion fails instead of recursing without end.
                if (std::ranges::find(m_expanding, id.text()) != m_expanding.end())
                    return make_error("permission set `" + id.text() + "` includes itself");
                m_expanding.push_back(id.text());
                for (const auto& member : manifest->second.default_set) {
                    // Members of "core:default" name other families' sets in full; other sets name their own family's
                    // permissions.
                    auto member_id = member.find(':') != std::string::npos
                        ? TRY(PermissionId::parse(member))
                        : PermissionId { .family_key = id.family_key, .name = member };
                    TRY(resolve_into(member_id, commands));
                }
                // Leaving the path lets a sibling member include the same set again without being
                // taken for a loop.
                m_expanding.pop_back();
                return {};
            }
            auto permission = manifest->second.permissions.find(id.name);
            if (permission == manifest->second.permissions.end())
                return make_error("unknown permission `" + id.text() + "`");
            // What is allowed or denied follows from the manifest's two lists, not from an
            // "allow-" or "deny-" prefix in the permission's name. One permission may contribute
            // to both.
            for (const auto& command : permission->second.allow)
                commands.push_back({ id.family_key, command, true });
            for (const auto& command : permission->second.deny)
                commands.push_back({ id.family_key, command, false });
            return {};
        }

        const std::map<std::string, PermissionManifest>& m_manifests;
        std::vector<std::string> m_expanding;
    };

    // "core:window" + "set_title" gives "plugin:window|set_title"; "shell" + "open" gives "plugin:shell|open".
    std::string full_command_name(std::string_view family_key, std::string_view command)
    {
        if (family_key.starts_with(CORE_FAMILY_PREFIX))
            family_key.remove_prefix(CORE_FAMILY_PREFIX.size());
        return "plugin:" + std::string(family_key) + "|" + std::string(command);
    }

} // namespace

Result<PermissionId> PermissionId::parse(std::string_view text)
{
    // The last colon separates, since a family key may contain one itself: in
    // "core:window:allow-set-title" it is at index 11. Index 0 means an empty family key, and a
    // colon in the last place an empty name.
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size())
        return make_error("invalid permission identifier `" + std::string(text) + "`, expected `<family>:<name>`");
    return PermissionId { .family_key = std::string(text.substr(0, colon)),
        .name = std::string(text.substr(colon + 1)) };
}

// The identifier is read before anything else so that later messages can name the capability.
// Errors found before that point carry no such prefix.
Result<Capability> read_capability(const Json& value)
{
    if (!value.is_object())
        return make_error("a capability must be a JSON object");
    if (!value.contains("identifier"))
        return make_error("missing field `identifier`");
    if (!value["identifier"].is_string())
        return make_error("`identifier` must be a string");
    Capability capability;
    capability.identifier = value["identifier"].get<std::string>();
    auto fail = [&](const Error& error) {
        return make_error("capability `" + capability.identifier + "`: " + error.message);
    };
    if (auto checked = check_keys(value, CAPABILITY_KEYS); !checked)
        return fail(checked.error());

    // The description is checked for its type and then dropped; nothing in the result holds it.
    if (value.contains("description") && !value["description"].is_string())
        return fail({ "`description` must be a string" });
    // A missing list stays empty, and an empty list matches no label, so a capability with neither
    // windows nor web views admits nobody.
    if (value.contains("windows")) {
        auto windows = read_string_list(value["windows"], "windows");
        if (!windows)
            return fail(windows.error());
        capability.windows = std::move(*windows);
    }
    if (value.contains("webviews")) {
        auto webviews = read_string_list(value["webviews"], "webviews");
        if (!webviews)
            return fail(webviews.error());
        capability.webviews = std::move(*webviews);
    }
    // If the key is missing, the struct's default of true stands, and local pages are covered.
    if (value.contains("local")) {
        if (!value["local"].is_boolean())
            return fail({ "`local` must be a boolean" });
        capability.local = value["local"].get<bool>();
    }
    if (value.contains("remote")) {
        const auto& remote = value["remote"];
        if (!remote.is_object())
            return fail({ "`remote` must be an object with `urls`" });
        static constexpr std::array<std::string_view, 1> remote_keys { "urls" };
        if (auto checked = check_keys(remote, remote_keys); !checked)
            return fail({ "`remote`: " + checked.error().message });
        if (!remote.contains("urls"))
            return fail({ "`remote`: missing field `urls`" });
        auto urls = read_string_list(remote["urls"], "urls");
        if (!urls)
            return fail(urls.error());
        // The parsed pattern is discarded and the text kept. Parsing here only makes a bad pattern
        // fail while the capabilities are loaded, with the capability named in the message.
        for (const auto& url : *urls) {
            if (auto pattern = UrlPattern::parse(url); !pattern)
                return fail(pattern.error());
        }
        capability.remote_urls = std::move(*urls);
    }
    if (!value.contains("permissions"))
        return fail({ "missing field `permissions`" });
    if (!value["permissions"].is_array())
        return fail({ "`permissions` must be an array" });
    for (const auto& item : value["permissions"]) {
        auto permission = read_permission(item);
        if (!permission)
            return fail(permission.error());
        capability.permissions.push_back(std::move(*permission));
    }
    return capability;
}

Result<GrantTables> resolve_capabilities(
    const Json& capabilities, const std::map<std::string, PermissionManifest>& manifests)
{
    if (!capabilities.is_array())
        return make_error("capabilities must be a JSON array");
    GrantTables tables;
    PermissionResolver resolver(manifests);
    std::set<std::string> identifiers;
    // The counter lives outside the loop, so a scope id is unique across all capabilities and can
    // key the one shared scope table.
    uint64_t next_scope_id = 1;
    for (const auto& value : capabilities) {
        auto capability = TRY(read_capability(value));
        if (!identifiers.insert(capability.identifier).second)
            return make_error("duplicate capability `" + capability.identifier + "`");

        // Templates for the entries, one per context, copied for each command below. With "local"
        // false and no remote URLs there are none, and the capability adds no command to either
        // table.
        std::vector<GrantEntry> contexts;
        auto add_context = [&](GrantEntry::Context context, std::string url_pattern) {
            GrantEntry entry;
            entry.context = context;
            entry.remote_url_pattern = std::move(url_pattern);
            entry.windows = capability.windows;
            entry.webviews = capability.webviews;
            contexts.push_back(std::move(entry));
        };
        if (capability.local)
            add_context(GrantEntry::Context::Local, {});
        for (const auto& url : capability.remote_urls)
            add_context(GrantEntry::Context::Remote, url);

        // One entry per command, context and scope: a permission named twice in a capability adds nothing.
        std::set<std::tuple<bool, std::string, std::optional<uint64_t>>> made;
        for (const auto& permission : capability.permissions) {
            auto commands = resolver.resolve(permission.id);
            if (!commands)
                return make_error("capability `" + capability.identifier + "`: " + commands.error().message);
            std::optional<uint64_t> scope_id;
            // One id is taken per reference, not per command: if a scoped reference stands for
            // three commands, their entries share the id and the scope is stored once.
            if (permission.scope) {
                scope_id = next_scope_id++;
                tables.command_scopes.emplace(*scope_id, *permission.scope);
            }
            for (const auto& resolved : *commands) {
                auto name = full_command_name(resolved.family_key, resolved.command);
                // The scope id is part of the key, so the same command named once plainly and once
                // with a scope makes separate entries. The set starts anew for each capability, so
                // two capabilities granting one command both add theirs.
                if (!made.emplace(resolved.is_allowed, name, scope_id).second)
                    continue;
                auto& table = resolved.is_allowed ? tables.allowed : tables.denied;
                // Copied on purpose: the templates must stay intact for the next command, and only
                // the copy gets the scope id and is moved away.
                for (auto entry : contexts) {
                    entry.scope_id = scope_id;
                    table[name].push_back(std::move(entry));
                }
            }
        }
    }
    return tables;
}

} // namespace Brevon
