#include "app/main_thread.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class GtkEnvironment : public testing::Environment {
    void SetUp() override
    {
        Brevon::mark_main_thread();
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run under xvfb-run";
        g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
    }
};

int run_tests(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new GtkEnvironment);
    return RUN_ALL_TESTS();
}

// How long the engine's processes get to end once the tests have; a process that outlives this (a daemon something
// started) keeps running, and the directory is removed anyway.
constexpr auto ADOPTED_PROCESSES_WAIT = std::chrono::seconds(10);

// Reaps adopted processes until none is left or the wait is over.
void reap_adopted_processes()
{
    auto const deadline = std::chrono::steady_clock::now() + ADOPTED_PROCESSES_WAIT;
    while (std::chrono::steady_clock::now() < deadline) {
        auto const reaped = waitpid(-1, nullptr, WNOHANG);
        if (reaped < 0 && errno == ECHILD)
            return;
        if (reaped <= 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The engine's network and web processes outlive the tests' process by a moment, and the network process still
// writes to a test's browsing-data directory (its cache, its storage) after the test has removed it. So the tests run
// in a child process with a temporary directory of their own, and this process, before it makes any thread, adopts
// the engine's processes when that child ends, waits until they have gone, and only then removes the directory. Its
// exit status is the child's.
int run_tests_then_clean_up(int argc, char** argv)
{
    std::string root = (std::filesystem::temp_directory_path() / "brevon-gui-tests-XXXXXX").string();
    if (!mkdtemp(root.data()) || prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        perror("brevon_gui_tests: cannot set up the tests' temporary directory");
        return EXIT_FAILURE;
    }
    setenv("TMPDIR", root.c_str(), 1);
    auto const parent = getpid();
    auto const child = fork();
    if (child < 0) {
        perror("brevon_gui_tests: fork");
        return EXIT_FAILURE;
    }
    if (child == 0) {
        // Tests stopped from outside (a timeout) stop with this process.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
            _exit(EXIT_FAILURE);
        return run_tests(argc, argv);
    }
    int status = 0;
    pid_t waited;
    while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) { }
    auto const wait_error = errno;
    // Every process the tests started, now ours.
    reap_adopted_processes();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    // Without the child's status, nothing says the tests passed.
    if (waited != child) {
        fprintf(stderr, "brevon_gui_tests: waiting for the tests failed: %s\n", strerror(wait_error));
        return EXIT_FAILURE;
    }
    if (WIFSIGNALED(status)) {
        signal(WTERMSIG(status), SIG_DFL);
        raise(WTERMSIG(status));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : EXIT_FAILURE;
}

} // namespace

int main(int argc, char** argv)
{
    return run_tests_then_clean_up(argc, argv);
}
