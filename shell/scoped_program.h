#pragma once

#include "app/json.h"
#include "app/result.h"
#include "shell/scope_pattern.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Brevon {

// One rule of an allowed program's argument list: a fixed text, or a pattern the page's argument must meet.
struct ArgRule {
    std::variant<std::string, ScopePattern> rule;
};

// One allowed-program entry of a shell scope.
struct ScopedProgram {
    std::string name;
    std::optional<std::string> cmd;
    // Nothing: the page's arguments pass unchecked (`args` true); otherwise the rules, empty for `args` false.
    std::optional<std::vector<ArgRule>> args;
    bool sidecar { false };
};

// Reads an entry from a scope value. Fails with the texts pages see for a malformed entry.
[[nodiscard]] Result<ScopedProgram> read_scoped_program(const Json&);

// The arguments a page sends: null (none), one string, or a list.
using PageArgs = std::variant<std::monostate, std::string, std::vector<std::string>>;
[[nodiscard]] Result<PageArgs> read_page_args(const Json&);

// A command ready to start.
struct PreparedProgram {
    std::string executable;
    std::vector<std::string> args;
};

// How a side program's executable is found: the list entry of the configuration, and the running executable's path.
struct SideProgram {
    std::string list_entry;
    std::function<Result<std::string>()> executable_path;
};

// The scope match: the first entry named `program`, its side-program flag, its argument rules. `resolve_cmd` turns an
// entry's `cmd` into the executable (the "$VAR" replacement). Fails with the scope texts.
[[nodiscard]] Result<PreparedProgram> match_scope(const std::vector<ScopedProgram>& scope, std::string_view program,
    const PageArgs&, const std::optional<SideProgram>&, const std::function<std::string(const std::string&)>& resolve_cmd);

// The executable of a side program: the list entry's last path component, in the directory of the program's own
// executable (its parent when that directory is named "deps"), with a trailing ".exe" removed.
[[nodiscard]] Result<std::string> side_program_path(std::string_view list_entry, const std::string& executable_path);

} // namespace Brevon
