// The score writer and reader when system calls fail or move their bytes in
// parts: a writer that cannot start, a writer without close_range, every
// transfer in two parts, failing flushes, and a file rewritten while it is
// read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "fault_shim.h"
#include "game.h"
#include "resources.h"
#include "score_writer_fixture.h"
#include "scores.h"
#include "scorewriter.h"
#include "scoreline.h"
#include "scorewriter_child.h"
#include "tempdir.h"

namespace {

const std::string original = "Old\t10\tSun Jan 07 10:00 2024\t0909070305\n";
// Its last field differs from that of the rules set in SetUp, so these tests expect the line to
// stay, after the entries of the current rules.
const std::string other_set = "Bo\t7\td2\t1009070305\n";

class WriterFaultTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.ok());
        rules_set(9, 9, 7, 3, 5);
        ASSERT_TRUE(write_file(path_, original + other_set));
        ASSERT_TRUE(write_file(path_ + ".lock", ""));
    }
    void TearDown() override
    {
        // Cleared before the stop, so that the calls made here to end the writer go through. The
        // stop comes before dir_ is destroyed, as members outlive TearDown.
        fault_clear();
        score_writer_stop();
    }

    // What start prints on standard output, and its result in *fd.
    std::string start_capturing(int *fd) { return start_writer_capturing(path_, dir_.file("stdout"), fd); }

    TempDir dir_{"quorb-writer-fault-XXXXXX"};
    const std::string path_ = dir_.file("scores");
};

TEST_F(WriterFaultTest, AWriterThatCannotStartIsReportedAndLeavesNothingBehind)
{
    struct Case {
        FaultCall call;
        int err;
        int skip;
        std::string message;
    };
    const Case cases[] = {
        {FAULT_PIPE2, EMFILE, 0, std::string("pipe() failed: ") + g_strerror(EMFILE) + "\n"},
        {FAULT_PIPE2, EMFILE, 1, std::string("pipe() failed: ") + g_strerror(EMFILE) + "\n"},
        {FAULT_POSIX_SPAWN, EAGAIN, 0, std::string("cannot fork: ") + g_strerror(EAGAIN) + "\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message + std::to_string(c.skip));
        const auto fds_before = open_fds(getpid());
        sigset_t mask_before, mask_after;
        sigprocmask(SIG_BLOCK, NULL, &mask_before);
        fault_arm(c.call, c.err, c.skip, 1);
        int fd = 0;
        const std::string said = start_capturing(&fd);
        fault_clear();
        EXPECT_EQ(fd, -1);
        EXPECT_EQ(said, c.message);
        EXPECT_EQ(score_writer_pid(), -1);
        MarlScore table[MARL_SCORE_SLOTS] = {};
        table[0] = score_entry("Ann", 300, "date");
        EXPECT_FALSE(write_score(table, NULL, 0));
        EXPECT_EQ(open_fds(getpid()), fds_before);
        sigprocmask(SIG_BLOCK, NULL, &mask_after);
        EXPECT_EQ(sigismember(&mask_after, SIGCHLD), sigismember(&mask_before, SIGCHLD));
        // Nothing is left that would stop a later start.
        fd = score_writer_start_with_path(path_.c_str());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(is_own_child(score_writer_pid())) << score_writer_pid();
        EXPECT_TRUE(write_score(table, NULL, 0));
        score_writer_stop();
        EXPECT_EQ(file_contents(path_), "Ann\t300\tdate\t0909070305\n" + original + other_set);
        ASSERT_TRUE(write_file(path_, original + other_set));
    }
}

TEST_F(WriterFaultTest, WithoutCloseRangeTheWriterStillClosesWhatTheGameHolds)
{
    // Opened without O_CLOEXEC and held across the start, so the writer inherits a file and both
    // ends of a pipe that it has to close.
    const int stray = open("/dev/null", O_RDONLY);
    int stray_pipe[2];
    ASSERT_EQ(pipe(stray_pipe), 0);
    // Fails every time, not once, and before the start: the child takes the arming with it at the
    // fork. The clear below reaches only this process.
    fault_arm(FAULT_CLOSE_RANGE, ENOSYS, 0, -1);
    const int fd = score_writer_start_with_path(path_.c_str());
    fault_clear();
    close(stray);
    close(stray_pipe[0]);
    close(stray_pipe[1]);
    ASSERT_GE(fd, 0);
    const pid_t pid = score_writer_pid();
    ASSERT_TRUE(is_own_child(pid)) << pid;
    std::vector<std::pair<int, std::string>> fds;
    // The writer closes descriptors in its own time, so this looks up to 200 times, 10 ms apart,
    // about two seconds. Five are the standard three and two pipe ends.
    for (int i = 0; i < 200; i++, g_usleep(10 * 1000))
        if ((fds = open_fds(pid)).size() <= 5)
            break;
    int pipes = 0, others = 0;
    std::string seen;
    for (const auto &[n, target] : fds) {
        seen += std::to_string(n) + "=" + target + " ";
        // The stray file would count among the others, and the stray pipe would raise the pipes
        // from 2 to 4.
        if (n > 2)
            (target.rfind("pipe:", 0) == 0 ? pipes : others)++;
    }
    EXPECT_EQ(pipes, 2) << seen;
    EXPECT_EQ(others, 0) << seen;
    MarlScore table[MARL_SCORE_SLOTS] = {};
    table[0] = score_entry("Ann", 300, "date");
    // Shows that the two pipes left open are the ones the writer works with.
    EXPECT_TRUE(write_score(table, NULL, 0));
}

TEST_F(WriterFaultTest, WhatIsArmedWhenTheWriterStartsFailsInTheWriter)
{
    // Only the writer flushes the score file: with every flush failing from
    // its start, its rewrite fails and the result is not filed; a writer
    // started after the clear files it.
    fault_arm(FAULT_FDATASYNC, EIO, 0, -1);
    ASSERT_GE(score_writer_start_with_path(path_.c_str()), 0);
    fault_clear();
    ASSERT_TRUE(is_own_child(score_writer_pid())) << score_writer_pid();
    MarlScore table[MARL_SCORE_SLOTS] = {};
    table[0] = score_entry("Ann", 300, "date");
    EXPECT_FALSE(write_score(table, NULL, 0));
    EXPECT_EQ(score_writer_stop(), 0);
    ASSERT_GE(score_writer_start_with_path(path_.c_str()), 0);
    EXPECT_TRUE(write_score(table, NULL, 0));
    score_writer_stop();
    EXPECT_EQ(file_contents(path_), "Ann\t300\tdate\t0909070305\n" + original + other_set);
}

TEST_F(WriterFaultTest, EveryTransferInPartsStillFilesTheBatchWhole)
{
    // Batches to the writer, replies, the file read and written: each read
    // and write moves all but one byte, and the last byte on its own.
    fault_short_transfers(true);
    // Started after the short transfers are switched on, so that the forked writer has them too;
    // switching them off later leaves the writer's copy on.
    ASSERT_GE(score_writer_start_with_path(path_.c_str()), 0);
    ASSERT_TRUE(is_own_child(score_writer_pid())) << score_writer_pid();
    MarlScore table[MARL_SCORE_SLOTS];
    ASSERT_TRUE(read_score_from(path_.c_str(), table, NULL, NULL));
    insert_score(table, score_entry("Ann", 300, "Mon Jan 08 10:00 2024"));
    insert_score(table, score_entry("Cy", 5, "d"));
    EXPECT_TRUE(write_score(table, NULL, 0));
    // Entries of the current rules stand by falling score, 300, 10, 5, and the other rules' line
    // follows. In the second batch Di's 50 goes between 300 and 10.
    const std::string first = "Ann\t300\tMon Jan 08 10:00 2024\t0909070305\n" + original + "Cy\t5\td\t0909070305\n" + other_set;
    EXPECT_EQ(file_contents(path_), first);
    // A second batch over the file the first one left.
    insert_score(table, score_entry("Di", 50, "d"));
    EXPECT_TRUE(write_score(table, NULL, 0));
    fault_short_transfers(false);
    EXPECT_EQ(file_contents(path_), "Ann\t300\tMon Jan 08 10:00 2024\t0909070305\nDi\t50\td\t0909070305\n" + original
                                       + "Cy\t5\td\t0909070305\n" + other_set);
}

TEST_F(WriterFaultTest, EveryStepOfARewriteIsFlushedAndAFailedFlushFailsIt)
{
    const std::string content = "New\t20\td\t0909070305\n" + original + other_set;
    std::vector<ScoreFileOp> ops;
    {
        Fd fd(open(path_.c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_GE(fd.get(), 0);
        score_file_set_test_hooks(&ops, -1);
        // An err of 0 fails nothing and only counts the flushes made on this descriptor.
        fault_arm(FAULT_FDATASYNC, 0, 0, -1, fd.get());
        ASSERT_TRUE(score_file_replace(fd.get(), content));
        // The hook holds a pointer to the local ops, so it must be taken off before ops goes out
        // of scope.
        score_file_set_test_hooks(NULL, -1);
    }
    const int flushes = fault_calls(FAULT_FDATASYNC);
    fault_clear();
    // Ties the recorded steps to real calls: a sync step noted without an fdatasync, or a flush
    // not noted, makes the two differ.
    EXPECT_EQ(flushes, int(std::count_if(ops.begin(), ops.end(), [](const ScoreFileOp &op) { return op.kind == SCORE_OP_SYNC; })));
    EXPECT_GE(flushes, 1);
    // Whichever flush fails, the rewrite reports it.
    for (int failing = 0; failing < flushes; failing++) {
        SCOPED_TRACE(failing);
        ASSERT_TRUE(write_file(path_, original + other_set));
        Fd fd(open(path_.c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_GE(fd.get(), 0);
        // failing is the number of flushes let through first: with 3 flushes, the turns fail the
        // first, the second and the third. The file is written anew each turn, so each rewrite
        // starts from the same content.
        fault_arm(FAULT_FDATASYNC, EIO, failing, 1, fd.get());
        EXPECT_FALSE(score_file_replace(fd.get(), content));
        fault_clear();
    }
}

TEST_F(WriterFaultTest, AFileRewrittenDuringItsReadIsReadAgain)
{
    // A file left alone for a while, so that a read not changed under
    // counts at once; it changes while it is read, as a rewrite's step
    // changes it.
    const std::string changed = "Bob\t200\tdate\t0909070305\n" + original;
    ASSERT_TRUE(write_file(path_, "Ann\t300\tdate\t0909070305\n" + original + other_set));
    g_usleep(200 * 1000);
    // Runs in this process, between the pread that brought the first content and whatever the
    // reader does next. It fires once, so a second read finds the file at rest.
    fault_after_pread([&] {
        const int fd = open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, changed.data(), changed.size()), ssize_t(changed.size()));
        close(fd);
    });
    MarlScore table[MARL_SCORE_SLOTS];
    MarlOtherScore *others = NULL;
    gint count = 0;
    const gboolean read = read_score_from(path_.c_str(), table, &others, &count);
    fault_clear();
    ASSERT_TRUE(read);
    free_other_scores(others, count);
    // The first content had Bo's line for other rules and the changed one has none, so a count of
    // 1 would mean that the two were mixed.
    EXPECT_EQ(count, 0) << "an entry of the first content";
    EXPECT_EQ(std::string(table[0].name), "Bob");
    EXPECT_EQ(std::string(table[1].name), "Old");
    // An empty name marks a free slot: the changed file has two entries, Bob and Old.
    EXPECT_EQ(table[2].name[0], '\0');
}

bool refuse_opens() { return refuse_calls({__NR_openat, __NR_open}, EACCES); }

TEST_F(WriterFaultTest, AWriterWhoseDeathCannotBeHeardOfIsNotStarted)
{
    if (!refusing_calls_works())
        GTEST_SKIP() << "no seccomp filter can be installed here to refuse the calls";
    const int result = in_child([&] {
        if (!refuse_calls({__NR_rt_sigaction}, EINVAL))
            return 100;
        int fd = 0;
        const std::string said = start_capturing(&fd);
        return fd == -1 && score_writer_pid() == -1 && said == "cannot setup SIGCHLD handler.\n" ? 0 : 1;
    });
    EXPECT_EQ(result, 0);
}

TEST_F(WriterFaultTest, AWriterThatCannotSetItselfUpEndsWithStatusOne)
{
    if (!refusing_calls_works())
        GTEST_SKIP() << "no seccomp filter can be installed here to refuse the calls";
    struct Case {
        const char *what;
        std::function<bool()> arrange; // in the writer's process, before it runs
        int status;
    };
    const Case cases[] = {
        {"set up, then the game closes its pipe", [] { return true; }, 0},
        {"no descriptor number above the fixed ones",
         [] {
             struct rlimit rl = {5, 5};
             return setrlimit(RLIMIT_NOFILE, &rl) == 0;
         },
         1},
        {"neither close_range nor the list of descriptors",
         [] {
             fault_arm(FAULT_CLOSE_RANGE, ENOSYS, 0, -1);
             return refuse_opens();
         },
         1},
        {"standard input closed and /dev/null not to be opened",
         [] { return close(STDIN_FILENO) == 0 && refuse_opens(); }, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int status = in_child([&] {
            int in[2], reply[2];
            if (pipe(in) != 0 || pipe(reply) != 0)
                return 100;
            close(in[1]);
            close(reply[0]);
            if (!c.arrange())
                return 101;
            score_writer_child_main(in[0], reply[1], path_.c_str());
        });
        EXPECT_EQ(status, c.status);
    }
    EXPECT_EQ(file_contents(path_), original + other_set);
}

TEST_F(WriterFaultTest, StoppingGivesTheWritersStatusOrMinusOneWhenSomeoneElseCollectedIt)
{
    sigset_t chld, before, after;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    struct Case {
        const char *what;
        bool chld_blocked; // by the caller, around the stop
        int kill_with;     // 0: the writer ends when its pipe closes
        bool collected_elsewhere;
        int status;        // -1, or what waitpid gave: W_EXITCODE or the signal
    };
    const Case cases[] = {
        {"an orderly end", false, 0, false, W_EXITCODE(0, 0)},
        {"an orderly end with SIGCHLD held", true, 0, false, W_EXITCODE(0, 0)},
        {"killed, not yet collected, SIGCHLD held", true, SIGTERM, false, SIGTERM},
        {"collected by someone else", true, SIGTERM, true, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_GE(score_writer_start_with_path(path_.c_str()), 0);
        const pid_t pid = score_writer_pid();
        ASSERT_TRUE(is_own_child(pid)) << pid;
        if (c.chld_blocked)
            sigprocmask(SIG_BLOCK, &chld, NULL);
        sigemptyset(&before);
        sigemptyset(&after);
        sigprocmask(SIG_BLOCK, NULL, &before);
        if (c.kill_with) {
            ASSERT_TRUE(signal_child(pid, c.kill_with));
            if (c.collected_elsewhere) {
                int status;
                ASSERT_EQ(wait_child(pid, &status, 0), pid);
            } else {
                siginfo_t info;
                ASSERT_EQ(waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT), 0);
            }
        }
        const gint status = score_writer_stop();
        sigprocmask(SIG_BLOCK, NULL, &after);
        sigprocmask(SIG_UNBLOCK, &chld, NULL);
        EXPECT_EQ(status, c.status);
        for (int sig = 1; sig < NSIG; sig++)
            EXPECT_EQ(sigismember(&after, sig), sigismember(&before, sig)) << "signal " << sig;
        EXPECT_EQ(score_writer_pid(), -1);
        EXPECT_FALSE(is_own_child(pid));
    }
}

// The whole lock file locked by this process, so that no writer gets its
// turn, until release() or the end of the object.
class WritersLock {
public:
    explicit WritersLock(const std::string &score_file)
        : fd_(open(GStr(score_lock_path(score_file.c_str())).get(), O_RDWR | O_CLOEXEC))
    {
        struct flock whole = {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        EXPECT_TRUE(fd_.get() >= 0 && fcntl(fd_.get(), F_SETLK, &whole) == 0);
    }
    void release() { close(fd_.release()); }

private:
    Fd fd_;
};

TEST_F(WriterFaultTest, EachBatchGetsOneReplyAfterAnInterruptedCallInTheWriter)
{
    // The writer's first read of the file is interrupted and done again;
    // errno keeps the EINTR through the rest of the batch.
    fault_arm(FAULT_PREAD, EINTR, 0, 1);
    score_writer_set_lock_wait(300 * 1000);
    ASSERT_GE(score_writer_start_with_path(path_.c_str()), 0);
    score_writer_set_lock_wait(5 * G_USEC_PER_SEC);
    fault_clear();
    ASSERT_TRUE(is_own_child(score_writer_pid())) << score_writer_pid();
    MarlScore table[MARL_SCORE_SLOTS] = {};
    table[0] = score_entry("Ann", 300, "date");
    ASSERT_TRUE(write_score(table, NULL, 0));
    const std::string filed = "Ann\t300\tdate\t0909070305\n" + original + other_set;
    EXPECT_EQ(file_contents(path_), filed);
    // The next batch cannot be filed: its reply says so, not a second
    // reply to the first.
    WritersLock held(path_);
    table[1] = score_entry("Bob", 200, "date");
    EXPECT_FALSE(write_score(table, NULL, 0));
    held.release();
    EXPECT_EQ(file_contents(path_), filed);
    EXPECT_TRUE(write_score(table, NULL, 0));
    EXPECT_EQ(file_contents(path_), "Ann\t300\tdate\t0909070305\nBob\t200\tdate\t0909070305\n" + original + other_set);
    // A writer that had gone on replying would never end by itself (the
    // game reads no more replies): it is stopped by a signal.
    ASSERT_TRUE(signal_child(score_writer_pid(), SIGTERM));
    score_writer_stop();
}

TEST_F(WriterFaultTest, AnInterruptedReplyReadWaitsOnAndAFailedOneEndsTheWait)
{
    struct Case {
        const char *what;
        int err;
        int times;
        gboolean filed; // what write_score says
    };
    const Case cases[] = {
        {"interrupted once", EINTR, 1, TRUE},
        {"failing every time", EIO, -1, FALSE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(write_file(path_, original + other_set));
        ASSERT_GE(score_writer_start_with_path(path_.c_str()), 0);
        ASSERT_TRUE(is_own_child(score_writer_pid())) << score_writer_pid();
        // The writer files the batch only once the lock is free, long after
        // the first read of its reply.
        WritersLock held(path_);
        std::thread releaser([&] {
            g_usleep(300 * 1000);
            held.release();
        });
        score_writer_set_reply_wait(3 * G_USEC_PER_SEC);
        MarlScore table[MARL_SCORE_SLOTS] = {};
        table[0] = score_entry("Ann", 300, "date");
        fault_arm(FAULT_READ, c.err, 0, c.times);
        const gboolean filed = write_score(table, NULL, 0);
        const int reads = fault_calls(FAULT_READ);
        fault_clear();
        releaser.join();
        score_writer_set_reply_wait(0);
        EXPECT_EQ(filed, c.filed);
        EXPECT_LE(reads, c.times == 1 ? 3 : 1) << "the reply was read again after its pipe failed";
        score_writer_stop();
    }
}

} // namespace

