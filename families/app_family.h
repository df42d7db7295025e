#pragma once

#include "app/app_config.h"
#include "app/command_family.h"

#include <memory>

namespace Brevon {

// The "app" family's information commands: version, name, native_version, identifier, bundle_type and
// supports_multiple_windows. Each answers at once, from the configuration record.
[[nodiscard]] CommandFamily make_app_family(std::shared_ptr<const AppConfig>);

} // namespace Brevon
