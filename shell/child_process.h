#pragma once

#include "shell/os_error.h"
#include "app/result.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace Brevon {

// An owned file descriptor, closed at destruction.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd)
        : m_fd(fd)
    {
    }
    UniqueFd(UniqueFd&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    void reset(int fd = -1);

private:
    int m_fd { -1 };
};


// What a child starts with besides its program and arguments.
struct ChildSetup {
    std::optional<std::string> cwd;
    // Nothing: a copy of the program's environment; otherwise that environment exactly.
    std::optional<std::vector<std::string>> environment;
};

// The environment for an `env` option: the program's own with the variables added or replaced; or none at all.
[[nodiscard]] std::vector<std::string> environment_with(const std::map<std::string, std::string>& variables);

// A started child with its three pipes: our ends, close-on-exec, never standard descriptors of ours.
struct StartedChild {
    pid_t pid { -1 };
    UniqueFd pidfd; // Empty when the system gives none.
    UniqueFd stdin_write;
    UniqueFd stdout_read;
    UniqueFd stderr_read;
};

// Starts `executable` (searched on PATH when it holds no "/") with `args`, its standard streams on pipes. The child
// gets no descriptor of ours besides the three pipe ends and default signal handling. Fails with the os error text.
[[nodiscard]] Result<StartedChild> start_child(
    const std::string& executable, const std::vector<std::string>& args, const ChildSetup&);

// How a child ended: the exit code, or the terminating signal.
struct ChildExit {
    std::optional<int> code;
    std::optional<int> signal;
};
[[nodiscard]] ChildExit child_exit_from_wait(int wait_code, int wait_status);

} // namespace Brevon
