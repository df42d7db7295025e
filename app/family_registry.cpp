/*
 * Keeps the command families in one ordered list and routes calls and life-cycle events to them.
 * dispatch() and notify() copy shared pointers under m_mutex and run the callbacks after releasing
 * it, so a handler or hook may call the registry again. Set-up steps run with the lock held, and
 * the mutex is not recursive, so a set-up step must not call the registry.
 */
#include "app/family_registry.h"

#include <algorithm>

namespace Brevon {

Result<void> FamilyRegistry::register_family(CommandFamily family)
{
    if (family.name == "core" || family.name == "native")
        return make_error("valid plugin: plugin name `" + family.name + "` is reserved");
    std::scoped_lock lock(m_mutex);
    // Keeps names unique. The new entry starts unmarked, so a replacement gets its own set-up.
    std::erase_if(m_entries, [&](const Entry& entry) { return entry.family->name == family.name; });
    m_entries.push_back({ std::make_shared<CommandFamily>(std::move(family)), false });
    return {};
}

Result<void> FamilyRegistry::run_setup(Entry& entry, const AppConfig& config)
{
    if (entry.did_run_setup)
        return {};
    // Marked before the step runs, so a failed set-up is not tried again by a later setup_all().
    entry.did_run_setup = true;
    if (!entry.family->setup)
        return {};
    auto done = entry.family->setup(config.plugin_settings(entry.family->name));
    if (!done)
        return make_error("failed to initialize plugin `" + entry.family->name + "`: " + done.error().message);
    return {};
}

Result<void> FamilyRegistry::register_and_setup(CommandFamily family, const AppConfig& config)
{
    // Copied before family is moved away, as the lookup below needs it.
    auto name = family.name;
    TRY(register_family(std::move(family)));
    std::scoped_lock lock(m_mutex);
    auto entry = std::ranges::find_if(m_entries, [&](const Entry& e) { return e.family->name == name; });
    return run_setup(*entry, config);
}

Result<void> FamilyRegistry::setup_all(const AppConfig& config)
{
    std::scoped_lock lock(m_mutex);
    // The first failure ends the walk. Later entries stay unmarked, so another setup_all() skips
    // the failed one and goes on with them.
    for (auto& entry : m_entries)
        TRY(run_setup(entry, config));
    return {};
}

std::vector<std::string> FamilyRegistry::page_scripts() const
{
    std::scoped_lock lock(m_mutex);
    std::vector<std::string> scripts;
    for (auto const& entry : m_entries) {
        if (entry.family->page_script)
            scripts.push_back(*entry.family->page_script);
    }
    return scripts;
}

std::vector<std::string> FamilyRegistry::names() const
{
    std::scoped_lock lock(m_mutex);
    std::vector<std::string> names;
    for (auto const& entry : m_entries)
        names.push_back(entry.family->name);
    return names;
}

void FamilyRegistry::dispatch(std::string_view family, std::string_view command, BridgeRequest request,
    Responder responder)
{
    // Holding the family here keeps it alive while its handler runs, even if clear() or a
    // re-registration drops the entry meanwhile.
    std::shared_ptr<CommandFamily> target;
    {
        std::scoped_lock lock(m_mutex);
        auto entry = std::ranges::find_if(m_entries, [&](const Entry& e) { return e.family->name == family; });
        if (entry != m_entries.end())
            target = entry->family;
    }
    // Responder asserts when destroyed unanswered, so each way out replies or passes it on.
    if (!target)
        return std::move(responder).error("plugin " + std::string(family) + " not found");
    if (!target->handler)
        return std::move(responder).error("Command " + std::string(command) + " not found");
    target->handler(command, std::move(request), std::move(responder));
}

void FamilyRegistry::notify(LifecycleEvent event)
{
    // With this snapshot, a hook that registers or clears families does not change who hears the
    // current event.
    std::vector<std::shared_ptr<CommandFamily>> families;
    {
        std::scoped_lock lock(m_mutex);
        for (auto const& entry : m_entries)
            families.push_back(entry.family);
    }
    for (auto const& family : families) {
        if (family->event_hook)
            family->event_hook(event);
    }
}

void FamilyRegistry::clear()
{
    std::scoped_lock lock(m_mutex);
    m_entries.clear();
}

} // namespace Brevon
