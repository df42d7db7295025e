/*
 * Checks how a target becomes an opener command and how that command is started, from plain text
 * rules up to real processes. The first tests call the mapping functions directly and compare what
 * they return; the WSL test writes its own system files and passes their paths to detect_wsl. The
 * launch tests fill a temporary directory with shell scripts and make it the whole PATH, so a
 * lookup finds a script or nothing. A script runs detached and reports through a record file,
 * which the tests wait for. PATH is shared by the whole process, so these tests cannot overlap in
 * threads.
 */
#include "shell/opener.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace Brevon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The twelve texts are counted after lower-casing: "Firefox" and "firefox" are one, while "chrome"
// and "google chrome" are two that give the same program.
TEST(OpenerChoice, LowerCasesAndAcceptsTwelveTexts)
{
    struct Case {
        const char* sent;
        const char* program; // Empty when refused.
    };
    // Matching is exact once the case is folded. Surrounding spaces are not trimmed, and
    // "google-chrome" is refused although it is the program that "chrome" gives: a result is not
    // automatically an accepted choice.
    Case const cases[] = {
        { "open", "open" },
        { "start", "start" },
        { "xdg-open", "xdg-open" },
        { "gio", "gio" },
        { "gnome-open", "gnome-open" },
        { "kde-open", "kde-open" },
        { "wslview", "wslview" },
        { "firefox", "firefox" },
        { "Firefox", "firefox" },
        { "chrome", "google-chrome" },
        { "GOOGLE CHROME", "google-chrome" },
        { "google chrome", "google-chrome" },
        { "chromium", "chromium" },
        { "safari", "safari" },
        // The Kelvin sign lower-cases to "k" with the full mapping.
        { "\xE2\x84\xAA"
          "de-open",
            "kde-open" },
        { "google-chrome", "" },
        { "firefox ", "" },
        { " firefox", "" },
        { "", "" },
        { "sh", "" },
        { "/usr/bin/firefox", "" },
        // A dotted capital I lower-cases to "i" and a combining dot, which is not "firefox".
        { "F\xC4\xB0REFOX", "" },
    };
    for (auto const& c : cases) {
        auto program = opener_program_for(c.sent);
        if (std::string_view(c.program).empty()) {
            ASSERT_FALSE(program) << c.sent;
            // The message repeats the text as it was sent, so the refused dotted-I row expects its
            // original capitals and not the lower-cased form.
            EXPECT_EQ(program.error().message, "unknown program " + std::string(c.sent));
        } else {
            ASSERT_TRUE(program) << c.sent;
            EXPECT_EQ(*program, c.program);
        }
    }
}

// Only a leading dash matters: "a-b" stays as it is, and an empty path stays empty instead of
// turning into "./".
TEST(OpenerPaths, SafeFormNeverStartsWithADash)
{
    EXPECT_EQ(safe_path_argument("-flag"), "./-flag");
    EXPECT_EQ(safe_path_argument("--help"), "./--help");
    EXPECT_EQ(safe_path_argument("-"), "./-");
    EXPECT_EQ(safe_path_argument(""), "");
    EXPECT_EQ(safe_path_argument("https://ab"), "https://ab");
    EXPECT_EQ(safe_path_argument("a-b"), "a-b");
}

TEST(OpenerPaths, WindowsFormUnderWsl)
{
    struct Case {
        const char* path;
        const char* distribution;
        const char* windows_form;
    };
    // A drive needs exactly one letter after "/mnt/", followed by a slash or the end. So "/mnt/c"
    // gives the drive root with its backslash, while "/mnt/cd/x" and "/mnt/1/x" are ordinary
    // absolute paths that go through the share, or stay unchanged when the distribution name is
    // empty. A URL or relative path is kept even when there is a name.
    Case const cases[] = {
        { "/mnt/c", "Ubuntu", "C:\\" },
        { "/mnt/d", "", "D:\\" },
        { "/mnt/c/Users/a/x.txt", "Ubuntu", "C:\\Users\\a\\x.txt" },
        { "/mnt/c/", "Ubuntu", "C:\\" },
        { "/mnt/cd/x", "Ubuntu", "\\\\wsl$\\Ubuntu\\mnt\\cd\\x" },
        { "/mnt/cd/x", "", "/mnt/cd/x" },
        { "/mnt/1/x", "Ubuntu", "\\\\wsl$\\Ubuntu\\mnt\\1\\x" },
        { "/mnt/", "Ubuntu", "\\\\wsl$\\Ubuntu\\mnt\\" },
        { "/home/a/x", "Ubuntu", "\\\\wsl$\\Ubuntu\\home\\a\\x" },
        { "/home/a", "", "/home/a" },
        { "https://ab/c", "Ubuntu", "https://ab/c" },
        { "relative/x", "Ubuntu", "relative/x" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(windows_form_of_path(c.path, c.distribution), c.windows_form) << c.path;
}

TEST(OpenerPaths, DefaultCandidatesAndTheirArguments)
{
    // kde-open differs from the others: it gets "--" to end its options and then the raw "-flag",
    // where the rest get "./-flag".
    auto const expected_without_wsl = std::vector<LaunchCommand> {
        { .program = "xdg-open", .arguments = { "./-flag" }, .extra_environment = {} },
        { .program = "gio", .arguments = { "open", "./-flag" }, .extra_environment = {} },
        { .program = "gnome-open", .arguments = { "./-flag" }, .extra_environment = {} },
        { .program = "kde-open", .arguments = { "--", "-flag" }, .extra_environment = {} },
    };
    // The distribution name is passed here too, to show that it has no effect when is_wsl is
    // false.
    EXPECT_EQ(default_handler_candidates("-flag", false, "Ubuntu"), expected_without_wsl);

    auto under_wsl = default_handler_candidates("/home/a/x", true, "Ubuntu");
    // One more than without WSL. This has to be an ASSERT, because the lines below index into the
    // vector.
    ASSERT_EQ(under_wsl.size(), 5u);
    // The command text is constant and the target travels in the variable. PowerShell expands the
    // variable to a plain value, so spaces, quotes or semicolons in a path are not parsed as
    // script.
    EXPECT_EQ(under_wsl[0],
        (LaunchCommand { .program = "powershell.exe",
            .arguments
            = { "-NoProfile", "-NonInteractive", "-Command", "Start-Process -FilePath $env:BREVON_OPEN_TARGET" },
            .extra_environment = { { "BREVON_OPEN_TARGET", "\\\\wsl$\\Ubuntu\\home\\a\\x" } } }));
    // Candidates after PowerShell are Linux programs, so this one gets the Linux path and no extra
    // variable.
    EXPECT_EQ(
        under_wsl[1], (LaunchCommand { .program = "xdg-open", .arguments = { "/home/a/x" }, .extra_environment = {} }));
}

// A directory of files standing in for the system's /proc entries.
class SystemFilesTest : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so the name must be a writable array and not
        // a pointer to a literal.
        char name[] = "/tmp/brevon-system-files-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        m_directory = name;
        // Each of the four paths is redirected; one left at its default would make the result
        // depend on the machine that runs the test.
        m_files = { .docker_marker = m_directory + "/dockerenv",
            .control_groups = m_directory + "/cgroup",
            .os_release = m_directory + "/osrelease",
            .kernel_version = m_directory + "/version" };
    }
    void TearDown() override { fs::remove_all(m_directory); }
    // Binary mode keeps the bytes exact, including the invalid UTF-8 ones. The temporary stream
    // closes at the end of the statement, so the text is on disk before detect_wsl reads it.
    void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

    std::string m_directory;
    SystemFiles m_files;
};

TEST_F(SystemFilesTest, DetectsWslOutsideDocker)
{
    struct Case {
        const char* name;
        // nullopt means that the file does not exist, which differs from an empty file.
        std::optional<std::string> os_release, kernel_version, control_groups;
        bool has_docker_marker;
        bool is_wsl;
    };
    // The release text decides first, and the version text is the fallback when the release cannot
    // be read or is not UTF-8. In the "\xFF microsoft" rows the release contains the word but does
    // not count, so the result follows the version: true with "Microsoft" in it, false for plain
    // "Linux version 6.1".
    Case const cases[] = {
        { "plain Linux", "6.1.0-13-amd64\n", "Linux version 6.1.0", "0::/init.scope\n", false, false },
        { "WSL 2", "5.15.90.1-microsoft-standard-WSL2\n", "Linux version 5.15", "0::/\n", false, true },
        { "WSL 1, capitalised", "4.4.0-19041-Microsoft\n", std::nullopt, std::nullopt, false, true },
        { "WSL in Docker by marker", "5.15.90.1-microsoft-standard-WSL2\n", std::nullopt, "0::/\n", true, false },
        { "WSL in Docker by groups", "5.15.90.1-microsoft-standard-WSL2\n", std::nullopt, "0::/docker/4f3a\n", false,
            false },
        { "WSL, groups unreadable", "5.15.90.1-microsoft-standard-WSL2\n", std::nullopt, std::nullopt, false, true },
        { "release unreadable, version names it", std::nullopt, "Linux version 5.15 (Microsoft@Microsoft.com)",
            std::nullopt, false, true },
        { "release not UTF-8, version names it", "\xFF microsoft\n", "Linux version 5.15 Microsoft", std::nullopt,
            false, true },
        { "release not UTF-8, version plain", "\xFF microsoft\n", "Linux version 6.1", std::nullopt, false, false },
        // Only the final character is dropped, so a marker right before it still counts.
        { "marker at the end", "x-microsoft\n", std::nullopt, std::nullopt, false, true },
        { "nothing readable", std::nullopt, std::nullopt, std::nullopt, false, false },
    };
    for (auto const& c : cases) {
        // The cases share one directory, so files from the previous case must go first. Removing a
        // file that is not there is no error.
        fs::remove(m_files.os_release);
        fs::remove(m_files.kernel_version);
        fs::remove(m_files.control_groups);
        fs::remove(m_files.docker_marker);
        if (c.os_release)
            write(m_files.os_release, *c.os_release);
        if (c.kernel_version)
            write(m_files.kernel_version, *c.kernel_version);
        if (c.control_groups)
            write(m_files.control_groups, *c.control_groups);
        // The marker is written empty because its existence is what counts.
        if (c.has_docker_marker)
            write(m_files.docker_marker, "");
        EXPECT_EQ(detect_wsl(m_files), c.is_wsl) << c.name;
    }
}

TEST(OsErrorText, DescriptionAndNumber)
{
    EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
}

// Stand-in opener programs in a directory of their own, which alone makes up PATH. Each records its arguments, one
// per line, and a few facts about how it was started.
class StandInOpeners : public testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/brevon-openers-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        m_directory = name;
        char const* path = std::getenv("PATH");
        // Copied before setenv, since the pointer from getenv may not stay valid once the variable
        // changes.
        m_saved_path = path ? path : "";
        // With this directory as the whole PATH, openers installed on the machine cannot be found
        // and started.
        setenv("PATH", m_directory.c_str(), 1);
    }
    void TearDown() override
    {
        setenv("PATH", m_saved_path.c_str(), 1);
        fs::remove_all(m_directory);
    }

    // A stand-in named `program` that records into <program>.record and then exits with `status`.
    void add_opener(const std::string& program, int status = 0)
    {
        auto script = m_directory + "/" + program;
        // Facts about the descriptors are taken before the record's own redirection opens one.
        std::ofstream(script) << "#!/bin/sh\n"
                                 "PATH=/usr/bin:/bin\n"
                                 "in=$(readlink /proc/$$/fd/0)\n"
                                 "out=$(readlink /proc/$$/fd/1)\n"
                                 "leaked=no\n"
                                 "if [ -n \"$WATCHED_FD\" ] && [ -e /proc/$$/fd/$WATCHED_FD ]; then leaked=yes; fi\n"
                                 "{\n"
                                 "  for argument in \"$@\"; do printf 'arg:%s\\n' \"$argument\"; done\n"
                                 "  printf 'target:%s\\n' \"$BREVON_OPEN_TARGET\"\n"
                                 "  printf 'stdin:%s\\nstdout:%s\\n' \"$in\" \"$out\"\n"
                                 "  printf 'session:%s\\n' \"$(cut -d' ' -f6 /proc/$$/stat)\"\n"
                                 "  printf 'pid:%s\\n' \"$$\"\n"
                                 "  printf 'leaked:%s\\n' \"$leaked\"\n"
                                 "} > \""
                + script + ".partial\"\nmv \"" + script + ".partial\" \"" + script + ".record\"\nexit "
                + std::to_string(status) + "\n";
        // Without the execute bit the launch would fail with "Permission denied", as a later test
        // does on purpose.
        fs::permissions(script, fs::perms::owner_all);
    }

    // The record of a stand-in, once it has run (launches are detached, so it may still be starting).
    std::string record_of(const std::string& program)
    {
        auto path = m_directory + "/" + program + ".record";
        // Waits at most 400 times 25 ms, that is 10 seconds. If no record appears, the file does
        // not open and the result is an empty string, which then fails the caller's comparison.
        for (int attempt = 0; attempt < 400 && !fs::exists(path); ++attempt)
            std::this_thread::sleep_for(25ms);
        std::ifstream file(path);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // Looks once and does not wait. Ask it after a launch that failed, or after record_of has
    // returned for the program that was meant to run.
    bool has_run(const std::string& program) { return fs::exists(m_directory + "/" + program + ".record"); }

    std::string m_directory;
    std::string m_saved_path;
};

TEST_F(StandInOpeners, ChainStopsAtTheFirstProgramThatStarts)
{
    // No xdg-open here: gio is the first candidate that starts, and its own failure does not matter.
    add_opener("gio", 4);
    add_opener("gnome-open");
    auto opened = open_with_system_handler(OpenRule::default_rule(), "https://ab/-x?y=1;touch z", std::nullopt);
    ASSERT_TRUE(opened) << opened.error().message;
    auto record = record_of("gio");
    // The whole target arrives as one argument, semicolon and space included, which shows that no
    // shell split it. The empty target line shows that gio got no PowerShell variable.
    EXPECT_NE(record.find("arg:open\narg:https://ab/-x?y=1;touch z\ntarget:\n"), std::string::npos) << record;
    EXPECT_FALSE(has_run("gnome-open"));
    EXPECT_FALSE(fs::exists(m_directory + "/z"));
}

TEST_F(StandInOpeners, PathsBeginningWithADashNeverBecomeOptions)
{
    // A rule that lets such a path through, to show what each opener receives.
    auto rule = OpenRule::with_pattern("^-flag$");
    ASSERT_TRUE(rule);
    struct Case {
        const char* program;
        const char* arguments;
    };
    Case const cases[] = {
        { "xdg-open", "arg:./-flag\n" },
        { "gio", "arg:open\narg:./-flag\n" },
        { "gnome-open", "arg:./-flag\n" },
        { "kde-open", "arg:--\narg:-flag\n" },
    };
    for (auto const& c : cases) {
        add_opener(c.program);
        ASSERT_TRUE(open_with_system_handler(*rule, "-flag", std::nullopt)) << c.program;
        auto record = record_of(c.program);
        // Including "target:" in the prefix proves that no further argument follows the expected
        // ones.
        EXPECT_TRUE(record.starts_with(std::string(c.arguments) + "target:")) << c.program << ": " << record;
        // The next case must not find this one first.
        fs::remove(m_directory + "/" + c.program);
    }
    // A chosen program gets no option either.
    add_opener("firefox");
    ASSERT_TRUE(open_with_system_handler(*rule, "-flag", std::string("firefox")));
    EXPECT_TRUE(record_of("firefox").starts_with("arg:./-flag\ntarget:"));
}

TEST_F(StandInOpeners, NothingInstalledGivesTheLastCandidatesError)
{
    auto opened = open_with_system_handler(OpenRule::default_rule(), "https://ab", std::nullopt);
    ASSERT_FALSE(opened);
    // open_with_system_handler puts "Scoped shell IO error: " in front of the launch error;
    // launch_first_available returns the bare text.
    EXPECT_EQ(opened.error().message, "Scoped shell IO error: No such file or directory (os error 2)");
}

TEST_F(StandInOpeners, AProgramThatCannotBeExecutedPassesToTheNext)
{
    std::ofstream(m_directory + "/xdg-open") << "#!/bin/sh\nexit 0\n";
    // The file can be found but not executed, which is a different failure from a missing one and
    // must also move the chain on to gio.
    fs::permissions(m_directory + "/xdg-open", fs::perms::owner_read | fs::perms::owner_write);
    add_opener("gio");
    // The default rule needs at least one character after the word part: in "mailto:ab" the word
    // takes "a" and the rest takes "b". A target such as "mailto:a" would be refused.
    ASSERT_TRUE(open_with_system_handler(OpenRule::default_rule(), "mailto:ab", std::nullopt));
    EXPECT_NE(record_of("gio").find("arg:mailto:ab\n"), std::string::npos);

    fs::remove(m_directory + "/gio");
    auto opened = launch_first_available({ { .program = "xdg-open", .arguments = {}, .extra_environment = {} } });
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message, "Permission denied (os error 13)");
}

TEST_F(StandInOpeners, APathWithANulByteStartsNothing)
{
    add_opener("xdg-open");
    add_opener("firefox");
    auto rule = OpenRule::with_pattern("^/docs/.*\\.pdf$");
    ASSERT_TRUE(rule);
    // The explicit length of 15 keeps the bytes after the NUL. The full text ends in ".pdf" and
    // passes the rule, but as a C string argument it would end at "/docs/x.sh", a different file
    // from the one that was checked.
    std::string const path("/docs/x.sh\0.pdf", 15);
    // An empty program takes the default handlers and "firefox" the chosen one, so both routes are
    // shown to refuse the path.
    for (auto const& program : { std::optional<std::string>(), std::optional<std::string>("firefox") }) {
        auto opened = open_with_system_handler(*rule, path, program);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().message, "Scoped shell IO error: nul byte found in provided data");
    }
    EXPECT_FALSE(has_run("xdg-open"));
    EXPECT_FALSE(has_run("firefox"));
}

TEST_F(StandInOpeners, TheChosenProgramGetsThePathUnchanged)
{
    add_opener("google-chrome");
    add_opener("xdg-open");
    auto program = opener_program_for("GOOGLE CHROME");
    ASSERT_TRUE(program);
    ASSERT_TRUE(open_with_system_handler(OpenRule::default_rule(), "https://ab/%41", *program));
    // "%41" must not be decoded to "A" on the way to the program.
    EXPECT_TRUE(record_of("google-chrome").starts_with("arg:https://ab/%41\ntarget:\n"));
    EXPECT_FALSE(has_run("xdg-open"));

    // xdg-open is still installed here, so the error shows that a chosen program that is missing
    // does not fall back to the default handlers.
    auto missing = open_with_system_handler(OpenRule::default_rule(), "https://ab", std::string("firefox"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Scoped shell IO error: No such file or directory (os error 2)");
}

TEST_F(StandInOpeners, RuleIsCheckedBeforeAnythingStarts)
{
    add_opener("xdg-open");
    auto refused = open_with_system_handler(OpenRule::default_rule(), "file:///etc/passwd", std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
        "Scoped command argument at position 0 was found, but failed regex validation "
        "^((mailto:\\w+)|(tel:\\w+)|(https?://\\w+)).+");
    // The target is one that the default rule accepts, and a program is named; neither gets past a
    // rule that is switched off.
    auto switched_off = open_with_system_handler(OpenRule::switched_off(), "https://ab", std::string("xdg-open"));
    ASSERT_FALSE(switched_off);
    EXPECT_EQ(switched_off.error().message,
        "Scoped command argument at position 0 was found, but failed regex validation native^");
    EXPECT_FALSE(has_run("xdg-open"));
}

TEST_F(StandInOpeners, LaunchIsDetachedAndLeaksNoDescriptor)
{
    // A descriptor without close-on-exec, as a careless library might leave one.
    // It is moved high, clear of the descriptors the stand-in's shell uses for itself.
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    // F_DUPFD returns the lowest free descriptor that is at least 50, and the copy does not have
    // close-on-exec set, so a plain exec would pass it on.
    int const watched = fcntl(pipe_fds[1], F_DUPFD, 50);
    ASSERT_GE(watched, 50);
    setenv("WATCHED_FD", std::to_string(watched).c_str(), 1);
    add_opener("xdg-open");
    ASSERT_TRUE(launch_detached({ .program = "xdg-open", .arguments = { "x" }, .extra_environment = {} }));
    auto record = record_of("xdg-open");
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    close(watched);
    unsetenv("WATCHED_FD");
    EXPECT_NE(record.find("stdin:/dev/null\nstdout:/dev/null\n"), std::string::npos) << record;
    EXPECT_NE(record.find("leaked:no"), std::string::npos) << record;
    // The opener leads a session of its own.
    auto session = record.substr(record.find("session:") + 8);
    session = session.substr(0, session.find('\n'));
    auto pid = record.substr(record.find("pid:") + 4);
    pid = pid.substr(0, pid.find('\n'));
    // A process that starts a session gives it its own process id, so equal numbers mean that the
    // opener is the leader.
    EXPECT_EQ(session, pid) << record;
}

TEST_F(StandInOpeners, PowerShellReceivesTheTargetThroughItsEnvironment)
{
    add_opener("powershell.exe");
    // The candidates are built with is_wsl given as true, so this does not depend on
    // running_under_wsl and works on plain Linux.
    auto candidates = default_handler_candidates("/mnt/c/Users/a b/x.txt", true, "Ubuntu");
    ASSERT_TRUE(launch_first_available(candidates));
    auto record = record_of("powershell.exe");
    // The space in "a b" arrives intact in the variable, and the path appears nowhere among the
    // arguments.
    EXPECT_TRUE(record.starts_with("arg:-NoProfile\narg:-NonInteractive\narg:-Command\n"
                                   "arg:Start-Process -FilePath $env:BREVON_OPEN_TARGET\n"
                                   "target:C:\\Users\\a b\\x.txt\n"))
        << record;
}

} // namespace
} // namespace Brevon
