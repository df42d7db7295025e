#pragma once

#include "app/command_family.h"
#include "app/result.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Brevon {

// The ordered command families; registry order is the order of set-up, script collection and notification.
// Safe to call from any thread; no family callback runs while the lock is held, except set-up.
class FamilyRegistry {
public:
    // Removes a family of the same name, then appends. Refuses the reserved names "core" and "native".
    [[nodiscard]] Result<void> register_family(CommandFamily);

    // Registers, then runs the family's set-up step at once.
    [[nodiscard]] Result<void> register_and_setup(CommandFamily, const AppConfig&);

    // Runs the set-up step of every family that has not run it yet, in registry order.
    [[nodiscard]] Result<void> setup_all(const AppConfig&);

    // The page scripts of the families in registry order.
    [[nodiscard]] std::vector<std::string> page_scripts() const;
    [[nodiscard]] std::vector<std::string> names() const;

    // Hands a call to the family's handler, outside the lock; a family that is not registered gets
    // "plugin <family> not found".
    void dispatch(std::string_view family, std::string_view command, BridgeRequest, Responder);

    // Delivers a life-cycle event to every family in registry order.
    void notify(LifecycleEvent);

    // Drops every family (at exit).
    void clear();

private:
    struct Entry {
        std::shared_ptr<CommandFamily> family;
        bool did_run_setup { false };
    };
    [[nodiscard]] Result<void> run_setup(Entry&, const AppConfig&);

    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries; // Guarded by m_mutex.
};

} // namespace Brevon
