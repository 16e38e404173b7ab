#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include "game.h"
#include "lock_holder.h"
#include "score_writer_fixture.h"
#include "scorewriter.h"

namespace {

const std::string original = "Old\t10\tSun Jan 07 10:00 2024\t0909070305\n";

std::string record(const std::string &line)
{
    const guint64 len = line.size();
    return std::string(reinterpret_cast<const char *>(&len), sizeof len) + line;
}

std::string length(guint64 len) { return std::string(reinterpret_cast<const char *>(&len), sizeof len); }

const std::string end_mark = length(0);

MarlScore entry(const char *name, gint score, const char *date)
{
    MarlScore s = {};
    memcpy(s.name, name, MIN(strlen(name), sizeof s.name));
    memcpy(s.date, date, MIN(strlen(date), sizeof s.date));
    s.score = score;
    return s;
}

class ScoreWriterTest : public ScoreWriterFixture {
protected:
    ScoreWriterTest() : ScoreWriterFixture(original) {}

    void send(const std::string &bytes)
    {
        ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
};

TEST_F(ScoreWriterTest, BatchesRewriteTheFileAndClosingEndsTheWriter)
{
    MarlScore table[MARL_SCORE_SLOTS] = {};
    table[0] = entry("Ann", 300, "Mon Jan 08 10:00 2024");
    table[1] = entry("", 200, "skipped: no name");
    table[2] = entry(std::string(30, 'n').c_str(), 100, "d"); // no terminator
    gchar r1[] = "1009070305", r2[] = "0909070305";
    MarlOtherScore others[3] = {};
    memcpy(others[0].name, "Bo", 2);
    others[0].score = 7;
    memcpy(others[0].date, "d2", 2);
    others[0].rules = r1;
    memcpy(others[1].name, "Bad\rName", 8); // a damaged entry is left out
    others[1].score = 8;
    memcpy(others[1].date, "d3", 2);
    others[1].rules = r1;
    others[2].rules = r2; // no name: not sent
    ASSERT_TRUE(write_score(table, others, 3));
    EXPECT_TRUE(file_becomes("Ann\t300\tMon Jan 08 10:00 2024\t0909070305\n" + std::string(30, 'n')
                             + "\t100\td\t0909070305\nBo\t7\td2\t1009070305\n"))
        << file();

    send(record("Cy\t-4\tdate\t0909070305\n") + end_mark);
    EXPECT_TRUE(file_becomes("Cy\t-4\tdate\t0909070305\n")) << file();
    send(end_mark);
    EXPECT_TRUE(file_becomes("")) << file();

    const gint status = score_writer_stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(score_writer_died()); // an orderly stop is not a death
}

TEST_F(ScoreWriterTest, RefusedBatchesLeaveTheFileAsItWas)
{
    const std::string good = record("Ann\t300\tdate\t0909070305\n");
    std::string many;
    for (int i = 0; i <= SCORE_WRITER_MAX_RECORDS; i++)
        many += good;
    struct Case {
        const char *what;
        std::string bytes;
        int exit_status;
    };
    const Case cases[] = {
        {"cut off inside a record", good + length(40) + "Bob\t1", 0},
        {"cut off before the end mark", good + good, 0},
        {"a malformed record among good ones", good + record("Bob\t1\tdate\n") + good + end_mark, 0},
        {"too many records", many + end_mark, 0},
        {"record over 1024 bytes", good + length(1025) + std::string(1025, 'x') + end_mark, 1},
        {"over-large length", good + length(guint64(1) << 62) + "x", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (fd_ < 0)
            fd_ = score_writer_start_with_path(path_.c_str());
        ASSERT_GE(fd_, 0);
        send(c.bytes);
        const gint status = score_writer_stop();
        fd_ = -1;
        EXPECT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), c.exit_status);
        EXPECT_EQ(file(), original);
    }
}

TEST_F(ScoreWriterTest, StaysInStepAfterARefusedBatch)
{
    send(record("Bad\t1\tdate\t0303030305\n") + end_mark
         + record("Good\t2\tdate\t0909070305\n") + end_mark);
    EXPECT_TRUE(file_becomes("Good\t2\tdate\t0909070305\n")) << file();
}

TEST(ScoreRecordTest, OnlyCurrentScoreLinesPass)
{
    struct Case { std::string line; gboolean valid; };
    const Case cases[] = {
        {"Ann\t300\tMon Jan 08 10:00 2024\t0909070305\n", TRUE},
        {"Ann\t-2147483648\td\t9999999999\n", TRUE},
        {std::string(30, 'n') + "\t1\t" + std::string(60, 'd') + "\t0909070305\n", TRUE},
        {"\xc3\xa9t\xc3\xa9\t1\td\t0909070305\n", TRUE},
        {"Ann\t300\tdate\t0909070305", FALSE},        // no final line feed
        {"Ann\t300\tdate\t0909070305\n\n", FALSE},    // two
        {"Ann\t300\tdate\n", FALSE},                  // three fields
        {"Ann\t300\tdate\t09\t09\t07\t03\t05\n", FALSE},
        {"Ann\t300\tdate\t0909070305\tx\n", FALSE},
        {"\t300\tdate\t0909070305\n", FALSE},         // empty name
        {std::string(31, 'n') + "\t1\td\t0909070305\n", FALSE},
        {"Ann\t300\t\t0909070305\n", FALSE},          // empty date
        {"Ann\t1\t" + std::string(61, 'd') + "\t0909070305\n", FALSE},
        {"Ann\t\tdate\t0909070305\n", FALSE},         // empty score
        {"Ann\t12a\tdate\t0909070305\n", FALSE},
        {"Ann\t+12\tdate\t0909070305\n", FALSE},
        {"Ann\t2147483648\tdate\t0909070305\n", FALSE},
        {"Ann\t1\tdate\t0303030305\n", FALSE},        // rules out of range
        {"Ann\t1\tdate\t090907030\n", FALSE},
        {"Ann\t1\tdate\t09090703055\n", FALSE},
        {"An\rn\t1\tdate\t0909070305\n", FALSE},      // control characters
        {std::string("Ann\t1\tda\0te\t0909070305\n", 24), FALSE},
        {"Ann\x7f\t1\tdate\t0909070305\n", FALSE},
        {"Ann\t1\tdate\t0909070305\r\n", FALSE},
        {"Ann\t1\t" + std::string(1000, 'd') + "\t0909070305\n", FALSE},
    };
    for (const Case &c : cases)
        EXPECT_EQ(score_writer_check_record(c.line.data(), c.line.size()), c.valid) << c.line;
}

TEST_F(ScoreWriterTest, BatchIsDroppedWhileAnotherProcessHoldsTheLock)
{
    {
        LockHolder lock(path_, fd_);
        send(record("Ann\t300\tdate\t0909070305\n") + end_mark);
        // Once the writer has ended, it has handled every batch it was sent;
        // the lock was held all the while. A writer that waited for the lock
        // would still be waiting here and write once the holder gives up.
        const gint status = score_writer_stop();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(file(), original);
    }
    EXPECT_EQ(file(), original);
}

TEST_F(ScoreWriterTest, DeathIsReportedOnceAndTheGameSurvivesSigpipe)
{
    MarlScore table[MARL_SCORE_SLOTS] = {};
    table[0] = entry("Ann", 300, "date");
    const pid_t pid = score_writer_pid();
    ASSERT_GT(pid, 0);

    // Hold SIGCHLD back so that the writer is dead but not yet collected:
    // the next batch then runs into a broken pipe.
    sigset_t chld, old;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    sigprocmask(SIG_BLOCK, &chld, &old);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    siginfo_t info;
    ASSERT_EQ(waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT), 0);
    EXPECT_FALSE(write_score(table, NULL, 0)); // EPIPE, and no SIGPIPE death
    EXPECT_FALSE(score_writer_died());
    sigprocmask(SIG_SETMASK, &old, NULL); // the handler collects the writer now

    EXPECT_TRUE(score_writer_died());
    EXPECT_FALSE(score_writer_died());
    EXPECT_FALSE(write_score(table, NULL, 0));
    EXPECT_FALSE(score_writer_died());
    EXPECT_EQ(file(), original);

    const gint status = score_writer_stop();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

TEST_F(ScoreWriterTest, OnlyOneWriterRuns)
{
    EXPECT_EQ(score_writer_start_with_path(path_.c_str()), -1);
    EXPECT_EQ(score_writer_start(), -1);
}

} // namespace
