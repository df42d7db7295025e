/*
 * Finds the path of a base directory and maps directories to and from their names and "$VAR"
 * spellings. A request enters at resolve_base_directory; locate picks the rule for the directory,
 * and its helpers read variables, the user-dirs file and the executable's place only through the
 * functions of the given environment. A directory that cannot be determined travels up as an empty
 * optional and becomes an error only at the end, where a found path is also tidied. Nothing is
 * cached, so a change in the environment shows at the next call.
 */
#include "app/base_directories.h"

#include <array>
#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <unistd.h>
#include <utility>

namespace Brevon {

namespace {

constexpr std::string_view UNKNOWN_PATH = "unknown path";

// Both lookups and the variable spelling read this one table, so a new enumerator needs a row here
// and a larger count. With a count above the number of rows, the spare element would be Audio with
// an empty name, and an empty string would then match it.
constexpr std::array<std::pair<BaseDirectory, std::string_view>, 23> NAMES { {
    { BaseDirectory::Audio, "Audio" },
    { BaseDirectory::Cache, "Cache" },
    { BaseDirectory::Config, "Config" },
    { BaseDirectory::Data, "Data" },
    { BaseDirectory::LocalData, "LocalData" },
    { BaseDirectory::Document, "Document" },
    { BaseDirectory::Download, "Download" },
    { BaseDirectory::Picture, "Picture" },
    { BaseDirectory::Public, "Public" },
    { BaseDirectory::Video, "Video" },
    { BaseDirectory::Resource, "Resource" },
    { BaseDirectory::Temp, "Temp" },
    { BaseDirectory::AppConfig, "AppConfig" },
    { BaseDirectory::AppData, "AppData" },
    { BaseDirectory::AppLocalData, "AppLocalData" },
    { BaseDirectory::AppCache, "AppCache" },
    { BaseDirectory::AppLog, "AppLog" },
    { BaseDirectory::Desktop, "Desktop" },
    { BaseDirectory::Executable, "Executable" },
    { BaseDirectory::Font, "Font" },
    { BaseDirectory::Home, "Home" },
    { BaseDirectory::Runtime, "Runtime" },
    { BaseDirectory::Template, "Template" },
} };

// The "$VAR" spelling: "$" and the upper-cased name, except the executable directory, which is "$EXE".
std::string variable_name(BaseDirectory directory)
{
    if (directory == BaseDirectory::Executable)
        return "$EXE";
    std::string name = "$";
    for (char c : base_directory_name(directory))
        name += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return name;
}

// Adds a slash only where the base lacks one, so "/home/u/" and ".cache" give "/home/u/.cache".
std::string join(std::string base, std::string_view component)
{
    if (!base.ends_with('/'))
        base += '/';
    base += component;
    return base;
}

// An environment value counts only when it is an absolute path.
std::optional<std::string> absolute_variable(const BaseDirectoryEnvironment& environment, const char* name)
{
    auto value = environment.variable(name);
    // An empty value fails this test too, so a variable set to "" is treated like an unset one.
    if (!value || !value->starts_with('/'))
        return std::nullopt;
    return value;
}

std::optional<std::string> home_directory(const BaseDirectoryEnvironment& environment)
{
    if (auto home = absolute_variable(environment, "HOME"))
        return home;
    return std::nullopt;
}

// An XDG base directory: the variable when absolute, else the default below the home directory.
std::optional<std::string> xdg_directory(
    const BaseDirectoryEnvironment& environment, const char* variable, std::string_view home_default)
{
    if (auto value = absolute_variable(environment, variable))
        return value;
    // The home directory matters only from here on: with an absolute XDG_CACHE_HOME, the cache
    // directory is known even without a home.
    auto home = home_directory(environment);
    if (!home)
        return std::nullopt;
    return join(*home, home_default);
}

// A user directory ("XDG_DOWNLOAD_DIR"): the environment first, then the user-dirs file, whose lines read
// XDG_DOWNLOAD_DIR="$HOME/Downloads" (a path that starts with "$HOME/" or is absolute).
std::optional<std::string> user_directory(const BaseDirectoryEnvironment& environment, const char* key)
{
    if (auto value = absolute_variable(environment, key))
        return value;
    auto config = xdg_directory(environment, "XDG_CONFIG_HOME", ".config");
    auto home = home_directory(environment);
    // A home is required even if the file's place comes from XDG_CONFIG_HOME, so without one the
    // file is not read, not even for its absolute entries.
    if (!config || !home)
        return std::nullopt;
    auto text = environment.read_file(join(*config, "user-dirs.dirs"));
    if (!text)
        return std::nullopt;
    std::optional<std::string> found;
    std::istringstream lines(*text);
    std::string line;
    // The prefix runs through the equals sign and the opening quote, so a longer name such as
    // XDG_MUSIC_DIR_OLD does not match XDG_MUSIC_DIR.
    std::string const prefix = std::string(key) + "=\"";
    while (std::getline(lines, line)) {
        auto start = line.find_first_not_of(" \t");
        // The test for a blank line must come first, because compare() throws when its start
        // position lies beyond the line.
        if (start == std::string::npos || line.compare(start, prefix.size(), prefix) != 0)
            continue;
        auto value_start = start + prefix.size();
        auto value_end = line.find('"', value_start);
        if (value_end == std::string::npos)
            continue;
        std::string value = line.substr(value_start, value_end - value_start);
        // For a home of "/home/u", "$HOME/Papers" loses its first six characters and becomes
        // "/home/u/Papers". A value of another form, such as "$HOMEVideos" or "Pictures", leaves
        // the result of an earlier line in place; otherwise the last usable line wins.
        if (value == "$HOME")
            found = *home;
        else if (value.starts_with("$HOME/"))
            found = join(*home, std::string_view(value).substr(6));
        else if (value.starts_with('/'))
            found = value;
    }
    return found;
}

// Environment values may end in "/" or repeat one ("/home/u//cache/"); the answer has neither.
std::string without_extra_slashes(std::string_view path)
{
    std::string clean;
    for (char c : path) {
        if (c == '/' && clean.ends_with('/'))
            continue;
        clean += c;
    }
    // The root must keep its only slash: "//" has become "/" by now and stays so.
    if (clean.size() > 1 && clean.ends_with('/'))
        clean.pop_back();
    return clean;
}

// Chooses the variable, default or file entry for a directory. The application's own directories
// call this again for their base: AppLog goes through AppData to Data, so a data directory "/data"
// and the identifier "x.y" give "/data/x.y/logs".
std::optional<std::string> locate(
    BaseDirectory directory, const std::string& identifier, const BaseDirectoryEnvironment& environment)
{
    auto within = [&](std::optional<std::string> base, std::string_view component) -> std::optional<std::string> {
        if (!base)
            return std::nullopt;
        return join(std::move(*base), component);
    };
    switch (directory) {
    case BaseDirectory::Home:
        return home_directory(environment);
    case BaseDirectory::Cache:
        return xdg_directory(environment, "XDG_CACHE_HOME", ".cache");
    case BaseDirectory::Config:
        return xdg_directory(environment, "XDG_CONFIG_HOME", ".config");
    case BaseDirectory::Data:
    case BaseDirectory::LocalData:
        return xdg_directory(environment, "XDG_DATA_HOME", ".local/share");
    case BaseDirectory::Executable:
        return xdg_directory(environment, "XDG_BIN_HOME", ".local/bin");
    case BaseDirectory::Font:
        return within(xdg_directory(environment, "XDG_DATA_HOME", ".local/share"), "fonts");
    case BaseDirectory::Runtime:
        return absolute_variable(environment, "XDG_RUNTIME_DIR");
    case BaseDirectory::Temp:
        if (auto temp = absolute_variable(environment, "TMPDIR"))
            return temp;
        return std::string("/tmp");
    case BaseDirectory::Audio:
        return user_directory(environment, "XDG_MUSIC_DIR");
    case BaseDirectory::Document:
        return user_directory(environment, "XDG_DOCUMENTS_DIR");
    case BaseDirectory::Download:
        return user_directory(environment, "XDG_DOWNLOAD_DIR");
    case BaseDirectory::Picture:
        return user_directory(environment, "XDG_PICTURES_DIR");
    case BaseDirectory::Public:
        return user_directory(environment, "XDG_PUBLICSHARE_DIR");
    case BaseDirectory::Video:
        return user_directory(environment, "XDG_VIDEOS_DIR");
    case BaseDirectory::Template:
        return user_directory(environment, "XDG_TEMPLATES_DIR");
    case BaseDirectory::Desktop:
        // Unlike the other user directories, the desktop has a fallback below the home directory
        // when neither its variable nor the file gives a usable path.
        if (auto desktop = user_directory(environment, "XDG_DESKTOP_DIR"))
            return desktop;
        return within(home_directory(environment), "Desktop");
    case BaseDirectory::Resource:
        return environment.executable_directory();
    case BaseDirectory::AppConfig:
        return within(locate(BaseDirectory::Config, identifier, environment), identifier);
    case BaseDirectory::AppData:
    case BaseDirectory::AppLocalData:
        return within(locate(BaseDirectory::Data, identifier, environment), identifier);
    case BaseDirectory::AppCache:
        return within(locate(BaseDirectory::Cache, identifier, environment), identifier);
    case BaseDirectory::AppLog:
        return within(locate(BaseDirectory::AppData, identifier, environment), "logs");
    }
    // Reached only by a value outside the enumerators, since each case above returns; the switch
    // has no default, so a compiler can warn about an enumerator without a case.
    return std::nullopt;
}

} // namespace

std::string_view base_directory_name(BaseDirectory directory)
{
    for (auto const& [value, name] : NAMES) {
        if (value == directory)
            return name;
    }
    return {};
}

std::optional<BaseDirectory> base_directory_from_name(std::string_view name)
{
    for (auto const& [value, known] : NAMES) {
        if (known == name)
            return value;
    }
    return std::nullopt;
}

std::optional<BaseDirectory> base_directory_from_variable(std::string_view variable)
{
    // Comparing with the spelling of each row keeps this in step with variable_name, including its
    // exception: "$EXE" is found and "$EXECUTABLE" is not.
    for (auto const& [value, name] : NAMES) {
        if (variable_name(value) == variable)
            return value;
    }
    return std::nullopt;
}

BaseDirectoryEnvironment process_environment()
{
    return {
        .variable = [](const char* name) -> std::optional<std::string> {
            auto const* value = getenv(name);
            if (value && *value)
                return std::string(value);
            // Without HOME (unset or empty), the password database knows the home directory.
            if (std::string_view(name) == "HOME") {
                if (auto const* entry = getpwuid(getuid()); entry && entry->pw_dir)
                    return std::string(entry->pw_dir);
            }
            return std::nullopt;
        },
        .read_file = [](const std::string& path) -> std::optional<std::string> {
            std::ifstream file(path, std::ios::binary);
            if (!file)
                return std::nullopt;
            std::ostringstream text;
            // An empty file gives empty text, not nothing, so it can be told from an unreadable
            // one.
            text << file.rdbuf();
            return text.str();
        },
        .executable_directory = []() -> std::optional<std::string> {
            std::string path(4096, '\0');
            auto length = readlink("/proc/self/exe", path.data(), path.size());
            // readlink() adds no terminator and cuts a long path silently. A length equal to the
            // buffer's may mean a cut path, so it counts as unknown rather than giving a wrong
            // directory.
            if (length <= 0 || static_cast<size_t>(length) >= path.size())
                return std::nullopt;
            path.resize(static_cast<size_t>(length));
            auto slash = path.rfind('/');
            if (slash == std::string::npos)
                return std::nullopt;
            // An executable directly below the root, such as "/notes", gives "/" instead of an
            // empty string.
            return slash == 0 ? std::string("/") : path.substr(0, slash);
        },
    };
}

Result<std::string> resolve_base_directory(
    BaseDirectory directory, const std::string& application_identifier, const BaseDirectoryEnvironment& environment)
{
    auto path = locate(directory, application_identifier, environment);
    if (!path)
        return make_error(std::string(UNKNOWN_PATH));
    return without_extra_slashes(*path);
}

} // namespace Brevon
