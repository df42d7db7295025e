#pragma once

#include "app/command_family.h"
#include "families/resource_table.h"

#include <memory>

namespace Brevon {

// The "resources" family: `close` (`rid`) removes an entry of the calling web view's resource table. Answers at once,
// on the main thread.
[[nodiscard]] CommandFamily make_resources_family(std::shared_ptr<ResourceTables>);

} // namespace Brevon
