#include "shell/shell_family.h"

namespace Brevon {

CommandFamily make_shell_family(std::shared_ptr<ShellServices>)
{
    // FIXME: the open and process commands and the link script come with the link-opening work.
    return CommandFamily { .name = "shell", .page_script = {}, .handler = {}, .setup = {}, .event_hook = {} };
}

} // namespace Brevon
