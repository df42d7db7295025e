#include "shell/opener.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <signal.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unistd.h>

extern char** environ;

namespace Brevon {

namespace {

constexpr std::string_view SHELL_IO_ERROR_PREFIX = "Scoped shell IO error: ";
constexpr std::string_view NUL_BYTE_ERROR = "nul byte found in provided data";

struct OpenerName {
    std::string_view accepted;
    std::string_view program;
};

constexpr std::array<OpenerName, 12> OPENER_NAMES { {
    { "open", "open" },
    { "start", "start" },
    { "xdg-open", "xdg-open" },
    { "gio", "gio" },
    { "gnome-open", "gnome-open" },
    { "kde-open", "kde-open" },
    { "wslview", "wslview" },
    { "firefox", "firefox" },
    { "chrome", "google-chrome" },
    { "google chrome", "google-chrome" },
    { "chromium", "chromium" },
    { "safari", "safari" },
} };

// The full Unicode lower-case form, or nothing for text that is not valid UTF-8.
std::optional<std::string> lower_case(std::string_view text)
{
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        return std::nullopt;
    auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    unicode.toLower(icu::Locale::getRoot());
    std::string lowered;
    unicode.toUTF8String(lowered);
    return lowered;
}

std::optional<std::string> read_text_file(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad())
        return std::nullopt;
    return text;
}

bool is_inside_docker(const SystemFiles& files)
{
    struct stat info { };
    if (stat(files.docker_marker.c_str(), &info) == 0)
        return true;
    auto groups = read_text_file(files.control_groups);
    return groups && groups->find("docker") != std::string::npos;
}

bool names_microsoft(const std::optional<std::string>& lowered)
{
    return lowered && lowered->find("microsoft") != std::string::npos;
}

bool is_ascii_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char ascii_upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string with_backslashes(std::string_view text)
{
    std::string out(text);
    for (auto& c : out) {
        if (c == '/')
            c = '\\';
    }
    return out;
}

// The files execve should try for a program name, in PATH order. A name with a "/" is used as it is.
std::vector<std::string> executable_paths(const std::string& program)
{
    if (program.empty())
        return {};
    if (program.find('/') != std::string::npos)
        return { program };
    char const* search = std::getenv("PATH");
    std::string directories = search ? search : "/bin:/usr/bin";
    std::vector<std::string> paths;
    size_t start = 0;
    while (true) {
        auto end = directories.find(':', start);
        auto directory = directories.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty entry stands for the working directory.
        paths.push_back((directory.empty() ? std::string(".") : directory) + "/" + program);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return paths;
}

std::vector<std::string> child_environment(const LaunchCommand& command)
{
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        auto name = text.substr(0, text.find('='));
        bool const replaced = std::ranges::any_of(
            command.extra_environment, [&](const auto& variable) { return variable.first == name; });
        if (!replaced)
            entries.emplace_back(text);
    }
    for (auto const& [name, value] : command.extra_environment)
        entries.push_back(name + "=" + value);
    return entries;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (auto& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

[[noreturn]] void report_and_exit(int report_fd, int error_number)
{
    [[maybe_unused]] auto written = write(report_fd, &error_number, sizeof error_number);
    _exit(127);
}

// Runs in the forked child; only async-signal-safe calls from here on, since other threads of this process may have
// held locks at the fork.
[[noreturn]] void run_detached_child(
    int report_fd, const std::vector<char*>& files, char* const* argv, char* const* envp, int highest_descriptor)
{
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    pid_t const grandchild = fork();
    if (grandchild < 0)
        report_and_exit(report_fd, errno);
    if (grandchild > 0)
        _exit(0);
    // The grandchild: its own session, so that it outlives this program and its terminal.
    if (setsid() < 0)
        report_and_exit(report_fd, errno);
    int const null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0)
        report_and_exit(report_fd, errno);
    for (int target = 0; target < 3; ++target) {
        if (dup2(null_fd, target) < 0)
            report_and_exit(report_fd, errno);
    }
    if (null_fd > 2)
        close(null_fd);
    // Security: no descriptor of this program reaches the opener, even one a library opened without close-on-exec.
    // The report pipe is close-on-exec already, so it stays usable until the exec succeeds.
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = 3; fd <= highest_descriptor; ++fd) {
            if (fd != report_fd)
                close(fd);
        }
    }
    // This program ignores SIGPIPE; the opener gets the default behaviour back.
    struct sigaction action { };
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
    int failure = ENOENT;
    bool was_denied = false;
    for (char* file : files) {
        if (!file)
            break;
        execve(file, argv, envp);
        failure = errno;
        if (failure == EACCES) {
            was_denied = true;
            continue;
        }
        if (failure != ENOENT && failure != ENOTDIR && failure != ESTALE && failure != ENODEV && failure != ETIMEDOUT)
            break;
    }
    report_and_exit(report_fd, was_denied && (failure == ENOENT || failure == ENOTDIR) ? EACCES : failure);
}

} // namespace

Result<std::string> opener_program_for(std::string_view choice)
{
    auto lowered = lower_case(choice);
    if (lowered) {
        for (auto const& name : OPENER_NAMES) {
            if (*lowered == name.accepted)
                return std::string(name.program);
        }
    }
    return make_error("unknown program " + std::string(choice));
}

std::string safe_path_argument(std::string_view path)
{
    if (path.starts_with('-'))
        return "./" + std::string(path);
    return std::string(path);
}

std::string windows_form_of_path(std::string_view path, std::string_view distribution_name)
{
    constexpr std::string_view MOUNT_PREFIX = "/mnt/";
    if (path.starts_with(MOUNT_PREFIX) && path.size() > MOUNT_PREFIX.size()
        && is_ascii_letter(path[MOUNT_PREFIX.size()])) {
        auto rest = path.substr(MOUNT_PREFIX.size() + 1);
        std::string drive = std::string(1, ascii_upper(path[MOUNT_PREFIX.size()])) + ":\\";
        if (rest.empty())
            return drive;
        if (rest.starts_with('/'))
            return drive + with_backslashes(rest.substr(1));
    }
    if (path.starts_with('/') && !distribution_name.empty())
        return "\\\\wsl$\\" + std::string(distribution_name) + with_backslashes(path);
    return std::string(path);
}

std::vector<LaunchCommand> default_handler_candidates(
    std::string_view path, bool is_wsl, std::string_view distribution_name)
{
    std::vector<LaunchCommand> candidates;
    auto safe = safe_path_argument(path);
    if (is_wsl) {
        // The target travels in an environment variable, so PowerShell never parses it as part of a command.
        candidates.push_back({
            .program = "powershell.exe",
            .arguments = { "-NoProfile", "-NonInteractive", "-Command",
                "Start-Process -FilePath $env:" + std::string(WSL_TARGET_VARIABLE) },
            .extra_environment
            = { { std::string(WSL_TARGET_VARIABLE), windows_form_of_path(path, distribution_name) } },
        });
    }
    candidates.push_back({ .program = "xdg-open", .arguments = { safe }, .extra_environment = {} });
    candidates.push_back({ .program = "gio", .arguments = { "open", safe }, .extra_environment = {} });
    candidates.push_back({ .program = "gnome-open", .arguments = { safe }, .extra_environment = {} });
    candidates.push_back({ .program = "kde-open", .arguments = { "--", std::string(path) }, .extra_environment = {} });
    return candidates;
}

bool detect_wsl(const SystemFiles& files)
{
    auto release = read_text_file(files.os_release);
    std::optional<std::string> lowered_release;
    if (release) {
        // The release text ends with its line end.
        if (!release->empty())
            release->pop_back();
        lowered_release = lower_case(*release);
    }
    if (names_microsoft(lowered_release))
        return !is_inside_docker(files);
    auto version = read_text_file(files.kernel_version);
    if (version && names_microsoft(lower_case(*version)))
        return !is_inside_docker(files);
    return false;
}

bool running_under_wsl()
{
    static bool const is_wsl = detect_wsl(SystemFiles {});
    return is_wsl;
}

Result<void> launch_detached(const LaunchCommand& command)
{
    // Security: a NUL byte would cut an argument short at the exec, so the program would get only a prefix of what
    // the rule check saw (a path "/docs/x.sh\0.pdf" would open "/docs/x.sh").
    auto has_nul = [](std::string_view text) { return text.find('\0') != std::string_view::npos; };
    bool const carries_nul = has_nul(command.program) || std::ranges::any_of(command.arguments, has_nul)
        || std::ranges::any_of(command.extra_environment,
            [&](const auto& variable) { return has_nul(variable.first) || has_nul(variable.second); });
    if (carries_nul)
        return make_error(std::string(NUL_BYTE_ERROR));
    // Security: the program runs directly with its arguments as given; nothing passes through a shell. Everything
    // the child needs is prepared here, before the fork.
    auto files_texts = executable_paths(command.program);
    auto files = pointers_to(files_texts);
    std::vector<std::string> argv_texts { command.program };
    argv_texts.insert(argv_texts.end(), command.arguments.begin(), command.arguments.end());
    auto argv = pointers_to(argv_texts);
    auto envp_texts = child_environment(command);
    auto envp = pointers_to(envp_texts);
    struct rlimit limit { };
    int highest_descriptor = 1024;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        highest_descriptor = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 65536));

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return make_error(os_error_text(errno));
    pid_t const child = fork();
    if (child == 0) {
        close(report[0]);
        run_detached_child(report[1], files, argv.data(), envp.data(), highest_descriptor);
    }
    int const fork_error = errno;
    close(report[1]);
    if (child < 0) {
        close(report[0]);
        return make_error(os_error_text(fork_error));
    }
    // The intermediate child exits at once; reap it so that it leaves no zombie.
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    // End of file means the program was executed (the close-on-exec pipe closed); otherwise the child's errno.
    int reported = 0;
    size_t received = 0;
    while (received < sizeof reported) {
        auto count = read(report[0], reinterpret_cast<char*>(&reported) + received, sizeof reported - received);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        received += static_cast<size_t>(count);
    }
    close(report[0]);
    if (received == sizeof reported)
        return make_error(os_error_text(reported));
    if (received != 0)
        return make_error(os_error_text(EIO));
    return {};
}

Result<void> launch_first_available(const std::vector<LaunchCommand>& commands)
{
    Result<void> outcome = make_error(os_error_text(ENOENT));
    for (auto const& command : commands) {
        outcome = launch_detached(command);
        if (outcome)
            return outcome;
    }
    return outcome;
}

Result<void> open_with_system_handler(
    const OpenRule& rule, const std::string& path, const std::optional<std::string>& program)
{
    TRY(rule.check(path));
    Result<void> launched;
    if (program) {
        // Security: a chosen program gets the safe form too, so that a rule letting "-..." through cannot hand it an
        // option. Every address the rule is meant for (a URL, an absolute path) is passed unchanged.
        launched = launch_detached(
            { .program = *program, .arguments = { safe_path_argument(path) }, .extra_environment = {} });
    } else {
        char const* distribution = std::getenv("WSL_DISTRO_NAME");
        launched = launch_first_available(
            default_handler_candidates(path, running_under_wsl(), distribution ? distribution : ""));
    }
    if (!launched)
        return make_error(std::string(SHELL_IO_ERROR_PREFIX) + launched.error().message);
    return {};
}

} // namespace Brevon
