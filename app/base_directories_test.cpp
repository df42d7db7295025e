/*
 * Checks the path rules and the name lookups against made-up environments, so that the results do
 * not depend on the machine or the user running them. Each path test fills an Environment with
 * variables and files; expect_directories resolves the listed directories through its table and
 * compares the path, or the error where no path is expected. The cases go from a bare home
 * directory through absolute, relative and unusable variables to the user-dirs file. The last test
 * needs no environment and checks the names and "$VAR" spellings.
 */
#include "app/base_directories.h"

#include <gtest/gtest.h>
#include <map>

namespace Brevon {
namespace {

constexpr char const* IDENTIFIER = "com.example.notes";

// Answers lookups from maps, with a fixed executable directory unless a test clears it. The
// functions from table() hold a pointer to this object, so it must outlive them and stay where it
// is.
struct Environment {
    std::map<std::string, std::string> variables;
    std::map<std::string, std::string> files;
    std::optional<std::string> executable_directory { "/opt/notes/bin" };

    BaseDirectoryEnvironment table() const
    {
        return {
            .variable = [this](const char* name) -> std::optional<std::string> {
                auto found = variables.find(name);
                // An empty value is passed on as it is, where process_environment() would report
                // nothing; this lets a test show that the resolver itself rejects it.
                return found == variables.end() ? std::nullopt : std::optional(found->second);
            },
            .read_file = [this](const std::string& path) -> std::optional<std::string> {
                auto found = files.find(path);
                return found == files.end() ? std::nullopt : std::optional(found->second);
            },
            .executable_directory = [this]() { return executable_directory; },
        };
    }
};

struct Case {
    BaseDirectory directory;
    std::optional<std::string> expected; // Nothing: "unknown path".
};

// A failed ASSERT leaves only this function, so the remaining rows of the call are skipped but the
// test goes on to its next environment. The ASSERT must come before the path or the error is read,
// as each belongs to only one outcome.
void expect_directories(const Environment& environment, std::initializer_list<Case> cases, std::string_view what)
{
    auto const table = environment.table();
    for (auto const& test : cases) {
        auto resolved = resolve_base_directory(test.directory, IDENTIFIER, table);
        auto name = std::string(what) + ": " + std::string(base_directory_name(test.directory));
        if (test.expected) {
            ASSERT_TRUE(resolved) << name << ": " << resolved.error().message;
            EXPECT_EQ(*resolved, *test.expected) << name;
        } else {
            ASSERT_FALSE(resolved) << name << " gave " << *resolved;
            EXPECT_EQ(resolved.error().message, "unknown path") << name;
        }
    }
}

TEST(BaseDirectories, FollowTheDefaultsBelowTheHomeDirectory)
{
    // With HOME alone, Desktop still has a default while Download and Document do not; Temp and
    // Resource need no home at all.
    Environment environment { .variables = { { "HOME", "/home/ana" } }, .files = {} };
    expect_directories(environment,
        {
            { BaseDirectory::Home, "/home/ana" },
            { BaseDirectory::Cache, "/home/ana/.cache" },
            { BaseDirectory::Config, "/home/ana/.config" },
            { BaseDirectory::Data, "/home/ana/.local/share" },
            { BaseDirectory::LocalData, "/home/ana/.local/share" },
            { BaseDirectory::Font, "/home/ana/.local/share/fonts" },
            { BaseDirectory::Executable, "/home/ana/.local/bin" },
            { BaseDirectory::AppConfig, "/home/ana/.config/com.example.notes" },
            { BaseDirectory::AppData, "/home/ana/.local/share/com.example.notes" },
            { BaseDirectory::AppLocalData, "/home/ana/.local/share/com.example.notes" },
            { BaseDirectory::AppCache, "/home/ana/.cache/com.example.notes" },
            { BaseDirectory::AppLog, "/home/ana/.local/share/com.example.notes/logs" },
            { BaseDirectory::Desktop, "/home/ana/Desktop" },
            { BaseDirectory::Temp, "/tmp" },
            { BaseDirectory::Resource, "/opt/notes/bin" },
            // No user-dirs file and no runtime directory: these are not known.
            { BaseDirectory::Download, std::nullopt },
            { BaseDirectory::Document, std::nullopt },
            { BaseDirectory::Runtime, std::nullopt },
        },
        "home only");
}

TEST(BaseDirectories, TakeAbsoluteVariablesAndIgnoreRelativeOrEmptyOnes)
{
    // The slashes that end "/cfg/" and "/home/ana/" and the double one in "/data//share" must not
    // reach the answers, nor double up where a component is added: "/cfg/" gives
    // "/cfg/com.example.notes".
    Environment absolute { .variables = {
                               { "HOME", "/home/ana/" },
                               { "XDG_CONFIG_HOME", "/cfg/" },
                               { "XDG_DATA_HOME", "/data//share" },
                               { "XDG_CACHE_HOME", "/var/cache/ana" },
                               { "XDG_RUNTIME_DIR", "/run/user/1000" },
                               { "XDG_BIN_HOME", "/home/ana/bin" },
                               { "TMPDIR", "/var/tmp/" },
                           },
        .files = {} };
    expect_directories(absolute,
        {
            { BaseDirectory::Home, "/home/ana" },
            { BaseDirectory::Config, "/cfg" },
            { BaseDirectory::AppConfig, "/cfg/com.example.notes" },
            { BaseDirectory::Data, "/data/share" },
            { BaseDirectory::AppLog, "/data/share/com.example.notes/logs" },
            { BaseDirectory::Font, "/data/share/fonts" },
            { BaseDirectory::AppCache, "/var/cache/ana/com.example.notes" },
            { BaseDirectory::Runtime, "/run/user/1000" },
            { BaseDirectory::Executable, "/home/ana/bin" },
            { BaseDirectory::Temp, "/var/tmp" },
        },
        "absolute variables");

    // No value but HOME starts with a slash here, so each directory is resolved as if its variable
    // were unset. That includes "~/.cache", because a tilde is not expanded. Runtime has no
    // default and becomes unknown.
    Environment relative { .variables = {
                               { "HOME", "/home/ana" },
                               { "XDG_CONFIG_HOME", "relative/cfg" },
                               { "XDG_DATA_HOME", "" },
                               { "XDG_CACHE_HOME", "~/.cache" },
                               { "XDG_RUNTIME_DIR", "run" },
                               { "TMPDIR", "tmp" },
                           },
        .files = {} };
    expect_directories(relative,
        {
            { BaseDirectory::Config, "/home/ana/.config" },
            { BaseDirectory::Data, "/home/ana/.local/share" },
            { BaseDirectory::Cache, "/home/ana/.cache" },
            { BaseDirectory::Runtime, std::nullopt },
            { BaseDirectory::Temp, "/tmp" },
        },
        "relative variables");

    // A relative HOME is refused like other relative values, which also removes the defaults built
    // on it. Cache keeps working since its own variable is absolute, and AppCache follows it.
    Environment homeless { .variables = { { "HOME", "home/ana" }, { "XDG_CACHE_HOME", "/cache" } }, .files = {} };
    expect_directories(homeless,
        {
            { BaseDirectory::Home, std::nullopt },
            { BaseDirectory::Config, std::nullopt },
            { BaseDirectory::AppData, std::nullopt },
            { BaseDirectory::Desktop, std::nullopt },
            { BaseDirectory::Cache, "/cache" },
            { BaseDirectory::AppCache, "/cache/com.example.notes" },
            { BaseDirectory::Temp, "/tmp" },
        },
        "no usable home");

    Environment no_executable { .variables = { { "HOME", "/home/ana" } }, .files = {}, .executable_directory = {} };
    expect_directories(no_executable, { { BaseDirectory::Resource, std::nullopt } }, "no executable directory");
}

TEST(BaseDirectories, ReadUserDirectoriesFromTheUserDirsFile)
{
    // The lines after the plain Downloads entry try one rule of the reader each: leading blanks
    // with a trailing slash, an absolute path, a relative path, "$HOME" with no slash after it,
    // "$HOME" alone, a name given twice, and a name that merely begins with a known key.
    constexpr char const* USER_DIRS = R"(# written by xdg-user-dirs-update
XDG_DOWNLOAD_DIR="$HOME/Downloads"
  XDG_DOCUMENTS_DIR="$HOME/Papers/"
XDG_MUSIC_DIR="/media/music"
XDG_PICTURES_DIR="Pictures"
XDG_VIDEOS_DIR="$HOMEVideos"
XDG_DESKTOP_DIR="$HOME"
XDG_TEMPLATES_DIR="$HOME/Templates"
XDG_TEMPLATES_DIR="$HOME/Later Templates"
XDG_PUBLICSHARE_DIR_OLD="$HOME/Old"
)";
    // The file is found through XDG_CONFIG_HOME while "$HOME" inside it still expands to HOME, so
    // Download is "/home/ana/Downloads" and not below "/etc/ana".
    Environment configured { .variables = { { "HOME", "/home/ana" }, { "XDG_CONFIG_HOME", "/etc/ana" } },
        .files = { { "/etc/ana/user-dirs.dirs", USER_DIRS } } };
    expect_directories(configured,
        {
            { BaseDirectory::Download, "/home/ana/Downloads" },
            { BaseDirectory::Document, "/home/ana/Papers" },
            { BaseDirectory::Audio, "/media/music" },
            // Neither below the home directory nor absolute.
            { BaseDirectory::Picture, std::nullopt },
            { BaseDirectory::Video, std::nullopt },
            { BaseDirectory::Desktop, "/home/ana" },
            // The last line of a name wins.
            { BaseDirectory::Template, "/home/ana/Later Templates" },
            { BaseDirectory::Public, std::nullopt },
        },
        "user-dirs file");

    // The variable itself, when absolute, comes before the file.
    Environment overridden { .variables
        = { { "HOME", "/home/ana" }, { "XDG_DOWNLOAD_DIR", "/srv/downloads" }, { "XDG_DESKTOP_DIR", "desk" } },
        .files = { { "/home/ana/.config/user-dirs.dirs", USER_DIRS } } };
    // The relative "desk" is passed over and the file's "$HOME" line applies, giving the home
    // itself rather than the "/home/ana/Desktop" fallback. Audio has no variable here and shows
    // that the file is still read.
    expect_directories(overridden,
        {
            { BaseDirectory::Download, "/srv/downloads" },
            { BaseDirectory::Desktop, "/home/ana" },
            { BaseDirectory::Audio, "/media/music" },
        },
        "variables over the file");
}

TEST(BaseDirectories, AreNamedAsPagesAndVariablesWriteThem)
{
    // Walks the enumerators by number, which needs them consecutive from zero with Template last;
    // one added after Template would not be visited. Finding the same directory again from its
    // name also shows that no two share a name.
    for (int index = 0; index <= static_cast<int>(BaseDirectory::Template); ++index) {
        auto directory = static_cast<BaseDirectory>(index);
        auto name = base_directory_name(directory);
        ASSERT_FALSE(name.empty()) << index;
        EXPECT_EQ(base_directory_from_name(name), directory) << name;
    }
    struct VariableCase {
        std::string_view variable;
        std::optional<BaseDirectory> expected;
    };
    // The misses show that the match is exact: the name in capitals, the "$" required, and
    // Executable known only by its short form.
    VariableCase const cases[] = {
        { "$APPDATA", BaseDirectory::AppData },
        { "$APPLOCALDATA", BaseDirectory::AppLocalData },
        { "$LOCALDATA", BaseDirectory::LocalData },
        { "$HOME", BaseDirectory::Home },
        { "$EXE", BaseDirectory::Executable },
        { "$TEMP", BaseDirectory::Temp },
        { "$EXECUTABLE", std::nullopt },
        { "APPDATA", std::nullopt },
        { "$AppData", std::nullopt },
        { "$", std::nullopt },
    };
    for (auto const& test : cases)
        EXPECT_EQ(base_directory_from_variable(test.variable), test.expected) << test.variable;
    EXPECT_EQ(base_directory_from_name("appdata"), std::nullopt);
}

} // namespace
} // namespace Brevon
