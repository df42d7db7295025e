#pragma once

#include "shell/os_error.h"
#include "app/result.h"
#include "shell/open_rule.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Brevon {

// The environment variable that carries the Windows form of the target to PowerShell under WSL.
constexpr std::string_view WSL_TARGET_VARIABLE = "BREVON_OPEN_TARGET";

// The program named by a `with` choice: the text is lower-cased with the full Unicode mapping and must then be one
// of the accepted names. Fails with "unknown program <text as sent>".
[[nodiscard]] Result<std::string> opener_program_for(std::string_view choice);

// One program to start: looked up on PATH unless it contains a "/", run with these arguments (never through a
// shell), with the program's own environment plus these variables.
struct LaunchCommand {
    std::string program;
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, std::string>> extra_environment;

    bool operator==(const LaunchCommand&) const = default;
};

// Security: a path that begins with "-" is written "./-..." so that no opener reads it as an option.
[[nodiscard]] std::string safe_path_argument(std::string_view path);

// The Windows form of a path under WSL: "/mnt/c/x/y" gives "C:\x\y"; another absolute path goes through the
// distribution's share ("\\wsl$\<distribution>\...") when the distribution name is not empty; anything else is
// kept.
[[nodiscard]] std::string windows_form_of_path(std::string_view path, std::string_view distribution_name);

// The desktop's default handlers, in the order they are tried.
[[nodiscard]] std::vector<LaunchCommand> default_handler_candidates(
    std::string_view path, bool is_wsl, std::string_view distribution_name);

// Where the system says whether it runs under WSL or inside Docker. Tests point these at files of their own.
struct SystemFiles {
    std::string docker_marker { "/.dockerenv" };
    std::string control_groups { "/proc/self/cgroup" };
    std::string os_release { "/proc/sys/kernel/osrelease" };
    std::string kernel_version { "/proc/version" };
};

// Whether the system counts as WSL: a kernel that names Microsoft, outside Docker.
[[nodiscard]] bool detect_wsl(const SystemFiles&);

// detect_wsl on the real system, computed on first use and then kept for the life of the process. Any thread.
[[nodiscard]] bool running_under_wsl();

// Starts the program detached: in a new session, its standard streams on /dev/null, none of this process's other
// descriptors, not waited for. Returns once the program has been executed, or with the reason it could not be
// ("No such file or directory (os error 2)"). Blocks briefly; any thread except where a stall matters.
[[nodiscard]] Result<void> launch_detached(const LaunchCommand&);

// Tries the commands in order; the first that starts wins. Otherwise the error of the last one tried.
[[nodiscard]] Result<void> launch_first_available(const std::vector<LaunchCommand>&);

// The whole "open" command after its arguments were read: the rule check, then the chosen program (a name
// from opener_program_for) or the default handlers. Errors are the texts the page receives.
[[nodiscard]] Result<void> open_with_system_handler(
    const OpenRule&, const std::string& path, const std::optional<std::string>& program);


} // namespace Brevon
