// The tests' own guard on signals: only a direct child is signalled or waited for.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "child_process.h"

namespace {

TEST(ChildProcessTest, OnlyADirectChildIsSignalledOrWaitedFor)
{
    // Signal 0 only checks, so that a guard that let these through harms nothing.
    for (pid_t pid : {pid_t(-1), pid_t(0), getpid(), getppid(), pid_t(1)}) {
        SCOPED_TRACE(pid);
        EXPECT_FALSE(is_own_child(pid));
        errno = 0;
        EXPECT_FALSE(signal_child(pid, 0));
        EXPECT_EQ(errno, ESRCH);
    }
    for (pid_t pid : {pid_t(-1), pid_t(0)}) {
        errno = 0;
        EXPECT_EQ(wait_child(pid, NULL, WNOHANG), -1) << pid;
        EXPECT_EQ(errno, ECHILD);
    }

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        pause();
        _exit(0);
    }
    EXPECT_TRUE(is_own_child(child));
    EXPECT_TRUE(signal_child(child, SIGKILL));
    int status = 0;
    ASSERT_EQ(wait_child(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    // Waited for, it is no child any more.
    EXPECT_FALSE(is_own_child(child));
    EXPECT_FALSE(signal_child(child, 0));
}

} // namespace
