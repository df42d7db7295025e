#pragma once

#include "app/result.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace Brevon {

// The user's base directories, as the path commands and the process commands' "$VAR" names know them.
enum class BaseDirectory {
    Audio,
    Cache,
    Config,
    Data,
    LocalData,
    Document,
    Download,
    Picture,
    Public,
    Video,
    Resource,
    Temp,
    AppConfig,
    AppData,
    AppLocalData,
    AppCache,
    AppLog,
    Desktop,
    Executable,
    Font,
    Home,
    Runtime,
    Template,
};

// The name of a base directory as pages write it ("AppData") and as a variable ("$APPDATA").
[[nodiscard]] std::string_view base_directory_name(BaseDirectory);
[[nodiscard]] std::optional<BaseDirectory> base_directory_from_name(std::string_view name);
[[nodiscard]] std::optional<BaseDirectory> base_directory_from_variable(std::string_view variable);

// Where the environment comes from: the process environment, or a test's table.
struct BaseDirectoryEnvironment {
    // The value of an environment variable, or nothing when unset.
    std::function<std::optional<std::string>(const char* name)> variable;
    // The text of a file (the user-dirs file), or nothing when it cannot be read.
    std::function<std::optional<std::string>(const std::string& path)> read_file;
    // The directory that holds the running executable.
    std::function<std::optional<std::string>()> executable_directory;
};
[[nodiscard]] BaseDirectoryEnvironment process_environment();

// The absolute path of a base directory on Linux, from the XDG base-directory and user-directory rules; the
// application's own directories are the identifier's directory inside the matching base. Fails with "unknown path"
// when the directory cannot be determined. Any thread.
[[nodiscard]] Result<std::string> resolve_base_directory(
    BaseDirectory, const std::string& application_identifier, const BaseDirectoryEnvironment& = process_environment());

} // namespace Brevon
