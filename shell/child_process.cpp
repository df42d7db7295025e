/*
 * Starts a child process with its standard streams on pipes and translates how a child ended.
 * start_child makes the three pipes first, queues the child's set-up as posix_spawn actions and
 * attributes, spawns, then moves our pipe ends into the StartedChild it returns. Pipe ends are
 * held in UniqueFd objects, so an early error return closes those already opened. Waiting for the
 * child is left to the caller.
 */
#include "shell/child_process.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

extern char** environ;

namespace Brevon {
namespace {

    // Moves a new descriptor above the standard ones, so that a program started with closed standard descriptors
    // never hands the child a pipe in place of one of them.
    Result<UniqueFd> above_standard_descriptors(UniqueFd fd)
    {
        if (fd.get() > STDERR_FILENO)
            return fd;
        // F_DUPFD_CLOEXEC picks the lowest free number from 3 up: with descriptor 0 closed, pipe2
        // may return 0 and 3, and 0 then becomes 4. The old number closes when fd is destroyed.
        int const moved = fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (moved < 0)
            return make_error(os_error_text(errno));
        return UniqueFd(moved);
    }

    struct Pipe {
        UniqueFd read;
        UniqueFd write;
    };

    Result<Pipe> make_pipe()
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return make_error(os_error_text(errno));
        // Both ends are owned before either is moved, so a failure on one closes both.
        UniqueFd read(fds[0]), write(fds[1]);
        Pipe pipe;
        pipe.read = TRY(above_standard_descriptors(std::move(read)));
        pipe.write = TRY(above_standard_descriptors(std::move(write)));
        return pipe;
    }

} // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other)
        reset(std::exchange(other.m_fd, -1));
    return *this;
}

void UniqueFd::reset(int fd)
{
    if (m_fd >= 0 && m_fd != fd)
        close(m_fd);
    m_fd = fd;
}

std::vector<std::string> environment_with(const std::map<std::string, std::string>& variables)
{
    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        auto const equals = text.find('=');
        auto const name = text.substr(0, equals);
        if (!variables.contains(std::string(name)))
            environment.emplace_back(text);
    }
    for (auto const& [name, value] : variables)
        environment.push_back(name + "=" + value);
    return environment;
}

Result<StartedChild> start_child(
    const std::string& executable, const std::vector<std::string>& args, const ChildSetup& setup)
{
    auto input = TRY(make_pipe());
    auto output = TRY(make_pipe());
    auto errors = TRY(make_pipe());

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child runs these actions in the order they are added. The copies made by dup2 lose
    // close-on-exec, and the close from 3 up must follow them because it closes the originals.
    posix_spawn_file_actions_adddup2(&actions, input.read.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output.write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errors.write.get(), STDERR_FILENO);
    // Descriptors that some library opened without close-on-exec stay ours.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    // This runs before the exec, so a relative executable containing "/" is resolved against the
    // new directory.
    if (setup.cwd)
        posix_spawn_file_actions_addchdir_np(&actions, setup.cwd->c_str());

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    // An ignored signal would stay ignored across the exec without this reset.
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(executable.c_str()));
    for (auto const& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (setup.environment) {
        for (auto const& entry : *setup.environment)
            envp.push_back(const_cast<char*>(entry.c_str()));
    } else {
        for (char** entry = environ; entry && *entry; ++entry)
            envp.push_back(*entry);
    }
    envp.push_back(nullptr);

    pid_t pid = -1;
    bool const search_path = executable.find('/') == std::string::npos;
    // Both calls return the error number instead of setting errno. posix_spawnp searches this
    // process's PATH, not the one in setup.environment.
    int const failure = search_path
        ? posix_spawnp(&pid, executable.c_str(), &actions, &attributes, argv.data(), envp.data())
        : posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failure != 0)
        return make_error(os_error_text(failure));

    StartedChild child;
    child.pid = pid;
    int const pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        fcntl(pidfd, F_SETFD, FD_CLOEXEC);
        child.pidfd = UniqueFd(pidfd);
    }
    // The child's ends stay in the locals and close on return; a write end kept open here would
    // stop the reader from ever seeing end of file.
    child.stdin_write = std::move(input.write);
    child.stdout_read = std::move(output.read);
    child.stderr_read = std::move(errors.read);
    return child;
}

// Expects the si_code and si_status values of a child that has ended. Any code but CLD_EXITED is
// read as a signal: CLD_KILLED with 9 gives signal 9.
ChildExit child_exit_from_wait(int wait_code, int wait_status)
{
    if (wait_code == CLD_EXITED)
        return { .code = wait_status, .signal = std::nullopt };
    return { .code = std::nullopt, .signal = wait_status };
}

} // namespace Brevon
