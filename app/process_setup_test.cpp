#include "app/process_setup.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Brevon {
namespace {

// Runs the check in a child process, so that the test runner keeps its own descriptors and signal dispositions.
// The child reports the first failed check as its exit status (0: every check passed).
template<typename Check>
int in_child(Check check)
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(check());
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    if (WIFSIGNALED(status))
        return 1000 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

bool is_dev_null(int fd)
{
    struct stat descriptor, device;
    return fstat(fd, &descriptor) == 0 && stat("/dev/null", &device) == 0 && descriptor.st_rdev == device.st_rdev
        && S_ISCHR(descriptor.st_mode);
}

TEST(ProcessSetup, ReopensClosedStandardDescriptorsOnDevNull)
{
    // Each combination of closed descriptors, as a bit mask of 0, 1 and 2.
    for (int closed = 1; closed < 8; ++closed) {
        int failed = in_child([closed] {
            for (int fd = 0; fd <= 2; ++fd) {
                if (closed & (1 << fd))
                    close(fd);
            }
            prepare_process();
            for (int fd = 0; fd <= 2; ++fd) {
                if (fcntl(fd, F_GETFD) == -1)
                    return 10 + fd;
                if ((closed & (1 << fd)) && !is_dev_null(fd))
                    return 20 + fd;
                if ((closed & (1 << fd)) && (fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDWR)
                    return 30 + fd;
            }
            if (write(1, "x", 1) != 1 && (closed & 2))
                return 40;
            return 0;
        });
        EXPECT_EQ(failed, 0) << "closed mask " << closed;
    }
}

TEST(ProcessSetup, LeavesOpenDescriptorsAlone)
{
    int failed = in_child([] {
        int pipe_fds[2];
        if (pipe(pipe_fds) != 0)
            return 1;
        if (dup2(pipe_fds[1], 1) != 1)
            return 2;
        prepare_process();
        if (write(1, "kept", 4) != 4)
            return 3;
        char buffer[4];
        if (read(pipe_fds[0], buffer, 4) != 4 || memcmp(buffer, "kept", 4) != 0)
            return 4;
        return 0;
    });
    EXPECT_EQ(failed, 0);
}

TEST(ProcessSetup, WriteToAClosedPipeFailsInsteadOfEndingTheProcess)
{
    int failed = in_child([] {
        signal(SIGPIPE, SIG_DFL);
        prepare_process();
        int pipe_fds[2];
        if (pipe(pipe_fds) != 0)
            return 1;
        close(pipe_fds[0]);
        if (write(pipe_fds[1], "x", 1) != -1 || errno != EPIPE)
            return 2;
        return 0;
    });
    EXPECT_EQ(failed, 0) << (failed > 1000 ? strsignal(failed - 1000) : "");
}

// Large blocks freed and asked for again come back in the pages they had, without a fault for each page: a large
// call holds a few such blocks at once (its body, its value, its reply).
TEST(ProcessSetup, KeepsFreedLargeBlocksForReuse)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's own allocator replaces the one this setting is for";
#endif
    int failed = in_child([] {
        prepare_process();
        constexpr size_t block_size = 10 * 1024 * 1024;
        constexpr size_t block_count = 3;
        auto faults = [] {
            struct rusage usage;
            getrusage(RUSAGE_SELF, &usage);
            return usage.ru_minflt;
        };
        auto use_blocks = [&](int fill) {
            char* blocks[block_count];
            for (auto& block : blocks) {
                block = static_cast<char*>(malloc(block_size));
                if (!block)
                    return false;
                memset(block, fill, block_size);
            }
            for (auto* block : blocks)
                free(block);
            return true;
        };
        // Twice first: the allocator's own adjustment starts keeping blocks of a size once one was freed.
        if (!use_blocks(1) || !use_blocks(2))
            return 1;
        auto const before = faults();
        if (!use_blocks(3))
            return 1;
        // 7680 pages; a few faults for the allocator's own bookkeeping are fine.
        return faults() - before < 64 ? 0 : 2;
    });
    EXPECT_EQ(failed, 0);
}

} // namespace
} // namespace Brevon
