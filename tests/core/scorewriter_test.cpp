#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "child_process.h"
#include "game.h"
#include "tempdir.h"
#include "lock_holder.h"
#include "score_writer_fixture.h"
#include "scorewriter.h"
#include "scorewriter_child.h"

namespace {

using namespace std::string_literals;

const std::string original = "Old\t10\tSun Jan 07 10:00 2024\t0909070305\n";

std::string length(guint64 len) { return std::string(reinterpret_cast<const char *>(&len), sizeof len); }

const std::string end_mark = length(0);

class ScoreWriterTest : public ScoreWriterFixture {
protected:
    ScoreWriterTest() : ScoreWriterFixture(original) {}

    void send(const std::string &bytes)
    {
        ASSERT_EQ(write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
};

TEST_F(ScoreWriterTest, BatchesAreMergedIntoTheFileAndClosingEndsTheWriter)
{
    MarlScore table[MARL_SCORE_SLOTS] = {};
    table[0] = score_entry("Ann", 300, "Mon Jan 08 10:00 2024");
    table[1] = score_entry("", 200, "skipped: no name");
    table[2] = score_entry(std::string(30, 'n').c_str(), 100, "d"); // no terminator
    gchar r1[] = "1009070305", r2[] = "0909070305", odd[] = "101010035\x01";
    MarlOtherScore others[4] = {};
    memcpy(others[0].name, "Bo", 2);
    others[0].score = 7;
    memcpy(others[0].date, "d2", 2);
    others[0].rules = r1;
    memcpy(others[1].name, "Bad\rName", 8); // sent with a blank in place of the CR
    others[1].score = 8;
    memcpy(others[1].date, "d3", 2);
    others[1].rules = r1;
    others[2].rules = r2; // no name: not sent
    memcpy(others[3].name, "Odd", 3); // rules the writer refuses: left out
    others[3].score = 9;
    memcpy(others[3].date, "d4", 2);
    others[3].rules = odd;
    // The reply comes once the file holds the batch. A batch is the table
    // of one rules set: entries of others that the file does not hold are
    // not filed.
    ASSERT_TRUE(write_score(table, others, 4));
    const std::string filed = "Ann\t300\tMon Jan 08 10:00 2024\t0909070305\n" + std::string(30, 'n')
                            + "\t100\td\t0909070305\n" + original;
    EXPECT_EQ(file(), filed);

    // What the file holds is kept, whatever a batch leaves out.
    send(score_record("Cy\t-4\tdate\t0909070305\n") + end_mark);
    send(end_mark);
    ASSERT_TRUE(write_score(table, NULL, 0));
    EXPECT_TRUE(file_becomes(filed + "Cy\t-4\tdate\t0909070305\n")) << file();

    const gint status = score_writer_stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(score_writer_died()); // an orderly stop is not a death
}

TEST_F(ScoreWriterTest, RefusedBatchesLeaveTheFileAsItWas)
{
    const std::string good = score_record("Ann\t300\tdate\t0909070305\n");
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
        {"a malformed record among good ones", good + score_record("Bob\t1\tdate\n") + good + end_mark, 0},
        {"too many records", many + end_mark, 0},
        {"record of 1024 bytes: read, refused, in step", good + length(1024) + std::string(1024, 'x') + end_mark, 0},
        {"record over 1024 bytes", good + length(1025) + std::string(1025, 'x') + end_mark, 1},
        {"over-large length", good + length(guint64(1) << 62) + "x", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (fd_ < 0)
            fd_ = score_writer_start_with_path(path_.c_str());
        ASSERT_GE(fd_, 0);
        ASSERT_TRUE(is_own_child(score_writer_pid())) << score_writer_pid();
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
    send(score_record("Bad\t1\tdate\t0303030305\n") + end_mark
         + score_record("Good\t2\tdate\t0909070305\n") + end_mark);
    EXPECT_TRUE(file_becomes(original + "Good\t2\tdate\t0909070305\n")) << file();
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
        {"\tAnn\t300\tdate\t0909070305\n", FALSE},    // TAB or control first
        {"\x01Ann\t300\tdate\t0909070305\n", FALSE},
        {std::string(31, 'n') + "\t1\td\t0909070305\n", FALSE},
        {"Ann\t300\t\t0909070305\n", FALSE},          // empty date
        {"Ann\t1\t" + std::string(61, 'd') + "\t0909070305\n", FALSE},
        {"Ann\t\tdate\t0909070305\n", FALSE},         // empty score
        {"Ann\t12a\tdate\t0909070305\n", FALSE},
        {"Ann\t+12\tdate\t0909070305\n", FALSE},
        {"Ann\t2147483648\tdate\t0909070305\n", FALSE},
        {"Ann\t0000000300\tdate\t0909070305\n", TRUE},   // ten digits at most
        {"Ann\t00000000300\tdate\t0909070305\n", FALSE},
        {"Ann\t1\tdate\t0303030305\n", FALSE},        // rules out of range
        {"Ann\t1\tdate\t090907030\n", FALSE},
        {"Ann\t1\tdate\t09090703055\n", FALSE},
        {"An\rn\t1\tdate\t0909070305\n", FALSE},      // control characters
        {std::string("Ann\t1\tda\0te\t0909070305\n", 24), FALSE},
        {"Ann\x7f\t1\tdate\t0909070305\n", FALSE},
        {"Ann\t1\tdate\t0909070305\r\n", FALSE},
        {"Ann\t1\tdate\t090907035\v\n", FALSE},    // the rules' scan would skip it
        {"Ann\t1\t" + std::string(1000, 'd') + "\t0909070305\n", FALSE},
    };
    for (const Case &c : cases)
        EXPECT_EQ(score_line_check(c.line.data(), c.line.size()), c.valid) << c.line;
    // A record of no bytes: nothing before it is read (the sanitizer build
    // sees a read of the byte before).
    const std::unique_ptr<char[]> none(new char[1]{'\n'});
    EXPECT_FALSE(score_line_check(none.get(), 0));
}

TEST_F(ScoreWriterTest, BatchIsDroppedWhileAnotherProcessHoldsTheLock)
{
    score_writer_stop();
    score_writer_set_lock_wait(G_USEC_PER_SEC);
    fd_ = score_writer_start_with_path(path_.c_str());
    score_writer_set_lock_wait(5 * G_USEC_PER_SEC);
    ASSERT_TRUE(is_own_child(score_writer_pid())) << score_writer_pid();
    ASSERT_GE(fd_, 0);
    {
        LockHolder lock(lock_path_, fd_);
        const gint64 start = g_get_monotonic_time();
        // The game is told: the writer tries for the second it was given,
        // then gives up and replies that nothing was filed.
        MarlScore table[MARL_SCORE_SLOTS] = {};
        table[0] = score_entry("Ann", 300, "date");
        EXPECT_FALSE(write_score(table, NULL, 0));
        // The lock was held all the while; a writer that waited without
        // bound would still be waiting here and write once the holder lets
        // go.
        const gint status = score_writer_stop();
        const gint64 waited_ms = (g_get_monotonic_time() - start) / 1000;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_GE(waited_ms, 900);
        EXPECT_LE(waited_ms, 10000);
        EXPECT_EQ(file(), original);
    }
    EXPECT_EQ(file(), original);
}

TEST_F(ScoreWriterTest, DeathIsReportedOnceAndTheGameSurvivesSigpipe)
{
    MarlScore table[MARL_SCORE_SLOTS] = {};
    table[0] = score_entry("Ann", 300, "date");
    const pid_t pid = score_writer_pid();
    ASSERT_TRUE(is_own_child(pid)) << pid;

    // Hold SIGCHLD back so that the writer is dead but not yet collected:
    // the next batch then runs into a broken pipe.
    sigset_t chld, old;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    sigprocmask(SIG_BLOCK, &chld, &old);
    ASSERT_TRUE(signal_child(pid, SIGKILL));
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


TEST_F(ScoreWriterTest, ControlBytesInOtherPlayersEntriesBecomeBlanksAndTheEntriesStay)
{
    const char bytes[] = {'\r', '\x1b', '\x7f', '\f', '\x01'};
    for (char b : bytes) {
        SCOPED_TRACE(int(b));
        const std::string c(1, b);
        set_file("Cur" + c + "x\t50\td" + c + "te\t0909070305\nOth" + c + "x\t7\td" + c
                 + "te\t1009070305\n");
        MarlScore table[MARL_SCORE_SLOTS];
        MarlOtherScore *others = NULL;
        gint count = 0;
        ASSERT_TRUE(read_score_from(path_.c_str(), table, &others, &count));
        ASSERT_EQ(count, 1);
        insert_score(table, score_entry("New", 99, "today"));
        EXPECT_TRUE(write_score(table, others, count));
        free_other_scores(others, count);
        EXPECT_TRUE(file_becomes("New\t99\ttoday\t0909070305\nCur x\t50\td te\t0909070305\n"
                                 "Oth x\t7\td te\t1009070305\n"))
            << file();
    }
}

TEST_F(ScoreWriterTest, ARecordMayArriveInTwoPieces)
{
    const std::string bytes = score_record("Ann\t300\tdate\t0909070305\n") + end_mark;
    send(bytes.substr(0, 13));
    g_usleep(50 * 1000);
    EXPECT_EQ(file(), original);
    send(bytes.substr(13));
    EXPECT_TRUE(file_becomes("Ann\t300\tdate\t0909070305\n" + original)) << file();
}

TEST_F(ScoreWriterTest, StoppingAndAskingThePidWithoutAWriter)
{
    ASSERT_GE(score_writer_stop(), 0);
    EXPECT_EQ(score_writer_stop(), -1);
    EXPECT_EQ(score_writer_pid(), -1);
}

// The writer's descriptors above the standard streams, once it has closed
// the game's: "number=target " each, "pipe" for a pipe.
std::string writer_fds(pid_t pid)
{
    std::string seen;
    for (int i = 0; i < 200; i++, g_usleep(10 * 1000)) {
        seen.clear();
        bool settled = true;
        for (const auto &[fd, target] : open_fds(pid)) {
            if (fd > 2)
                seen += std::to_string(fd) + "=" + (target.rfind("pipe:", 0) == 0 ? "pipe" : target) + " ";
            settled = settled && fd <= 4;
        }
        if (settled)
            break;
    }
    return seen;
}

TEST_F(ScoreWriterTest, WriterStartsWithNothingOfTheGamesButItsPipe)
{
    // The game may hold descriptors without close-on-exec, ignore or block
    // signals, and have a low soft file-size limit: the writer takes none
    // of it.
    score_writer_stop();
    const int stray = open("/dev/null", O_RDONLY);
    int stray_pipe[2];
    ASSERT_EQ(pipe(stray_pipe), 0);
    struct sigaction ignore = {}, old_term;
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGTERM, &ignore, &old_term);
    sigset_t term, old_mask;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, &old_mask);
    struct rlimit old_limit, low;
    getrlimit(RLIMIT_FSIZE, &old_limit);
    low = old_limit;
    low.rlim_cur = 0;
    setrlimit(RLIMIT_FSIZE, &low);
    fd_ = score_writer_start_with_path(path_.c_str());
    setrlimit(RLIMIT_FSIZE, &old_limit);
    sigprocmask(SIG_SETMASK, &old_mask, NULL);
    sigaction(SIGTERM, &old_term, NULL);
    close(stray);
    close(stray_pipe[0]);
    close(stray_pipe[1]);
    ASSERT_TRUE(is_own_child(score_writer_pid())) << score_writer_pid();
    ASSERT_GE(fd_, 0);
    const pid_t pid = score_writer_pid();

    // Batches in, replies out, at their fixed numbers.
    EXPECT_EQ(writer_fds(pid), "3=pipe 4=pipe ");

    // A batch is written despite the soft limit of 0, and afterwards the
    // writer, idle again, ends on SIGTERM: neither the game's ignoring nor
    // its mask, nor the rewrite's own holding back, stays.
    send(score_record("Ann\t300\tdate\t0909070305\n") + end_mark);
    EXPECT_TRUE(file_becomes("Ann\t300\tdate\t0909070305\n" + original)) << file();
    ASSERT_TRUE(signal_child(pid, SIGTERM));
    const gint status = score_writer_stop();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

TEST_F(ScoreWriterTest, SignalsWaitUntilTheRewriteIsDone)
{
    // The lock, held for a moment, keeps the writer inside the rewrite
    // while the signals arrive.
    const pid_t pid = score_writer_pid();
    {
        LockHolder lock(lock_path_, fd_, F_WRLCK, 400);
        send(score_record("Ann\t300\tdate\t0909070305\n") + end_mark);
        g_usleep(150 * 1000);
        for (int sig : {SIGPIPE, SIGUSR1, SIGHUP, SIGXCPU})
            ASSERT_TRUE(signal_child(pid, sig));
        EXPECT_TRUE(file_becomes("Ann\t300\tdate\t0909070305\n" + original)) << file();
    }
    const gint status = score_writer_stop();
    EXPECT_TRUE(WIFSIGNALED(status)) << status;
}

TEST_F(ScoreWriterTest, LocksOnTheScoreFileNeitherDelayReadingNorStopAFiling)
{
    // Anyone may open the world-readable score file and hold a read lock on
    // it for as long as they like (and the group a write lock): the writers
    // lock the lock file beside it, which players cannot open, and the game
    // reads without a lock.
    for (short type : {F_RDLCK, F_WRLCK}) {
        SCOPED_TRACE(type == F_RDLCK ? "read lock" : "write lock");
        set_file(original);
        LockHolder lock(path_, fd_, type);
        MarlScore table[MARL_SCORE_SLOTS];
        const gint64 start = g_get_monotonic_time();
        ASSERT_TRUE(read_score_from(path_.c_str(), table, NULL, NULL));
        // Generous: a reader that waited for the lock would wait 2 s.
        EXPECT_LT(g_get_monotonic_time() - start, G_USEC_PER_SEC);
        insert_score(table, score_entry("Ann", 300, "date"));
        EXPECT_TRUE(write_score(table, NULL, 0));
        EXPECT_EQ(file(), "Ann\t300\tdate\t0909070305\n" + original);
    }
}

TEST_F(ScoreWriterTest, OnlyTheScoreFileItselfIsWritten)
{
    const std::string other = dir_.file("other");
    const std::string batch = score_record("Ann\t300\tdate\t0909070305\n") + end_mark;
    struct Case {
        const char *what;
        bool root_only;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"a link to another file of the group", false,
         [&] { ASSERT_EQ(symlink(other.c_str(), path_.c_str()), 0); }},
        {"a second name of another file", false,
         [&] { ASSERT_EQ(link(other.c_str(), path_.c_str()), 0); }},
        {"a FIFO", false, [&] { ASSERT_EQ(mkfifo(path_.c_str(), 0664), 0); }},
        {"a directory", false, [&] { ASSERT_EQ(mkdir(path_.c_str(), 0775), 0); }},
        {"a file of another group", true,
         [&] {
             set_file(original);
             ASSERT_EQ(chown(path_.c_str(), uid_t(-1), getegid() + 1), 0);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.root_only && geteuid() != 0) {
            printf("not run as root: no check of %s\n", c.what);
            continue;
        }
        score_writer_stop();
        remove_tree(path_);
        ASSERT_TRUE(write_file(other, original));
        c.make();
        fd_ = score_writer_start_with_path(path_.c_str());
        ASSERT_TRUE(is_own_child(score_writer_pid())) << score_writer_pid();
        ASSERT_GE(fd_, 0);
        send(batch);
        const gint status = score_writer_stop();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(file_contents(other), original);
        struct stat st;
        if (lstat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            EXPECT_EQ(file(), original);
        }
    }
    remove_tree(path_);
    set_file(original);
}

// Entries of many rules sets, n of them, ten to a set, none of the classic
// rules: what other players have filed.
std::string other_players(int n)
{
    std::string content;
    for (int i = 0; i < n; i++) {
        const int set = i / 10;
        char line[128];
        g_snprintf(line, sizeof line, "Pad%d\t%d\tMon Jan 08 10:00 2024\t%02d%02d%02d0305\n", i,
                   i % 10 + 1, 10 + set % 90, 10 + set / 90 % 90, 7 + set / 8100);
        content += line;
    }
    return content;
}

// Files a result as the game does, in the (child) process that calls it: a
// writer of its own on path, the table of the rules in force read, name's
// score inserted and sent, the writer stopped. 1 when it was filed, 0 when
// not; 100 and more when it could not go so far or its writer did not end
// well (110 and more: killed by signal - 110).
int file_result(const std::string &path, const char *name, gint score, const char *date)
{
    if (score_writer_start_with_path(path.c_str()) < 0)
        return 100;
    MarlScore table[MARL_SCORE_SLOTS];
    if (!read_score_from(path.c_str(), table, NULL, NULL))
        return 101;
    insert_score(table, score_entry(name, score, date));
    const gboolean filed = write_score(table, NULL, 0);
    const gint writer_status = score_writer_stop();
    if (!WIFEXITED(writer_status) || WEXITSTATUS(writer_status) != 0)
        return WIFSIGNALED(writer_status) ? 110 + WTERMSIG(writer_status) : 102;
    return filed ? 1 : 0;
}

TEST_F(ScoreWriterTest, AFileSizeLimitNeverCostsAnotherPlayersEntry)
{
    // Each case in a child process of its own, since a lowered hard limit
    // cannot be raised again. The file holds other players' entries; the
    // child files one result as the game does.
    score_writer_stop();
    const std::string others = other_players(1000);
    const std::string old_file = original + others;
    const std::string new_file = "New\t500\tMon Jan 08 10:00 2024\t0909070305\n" + old_file;
    const rlim_t needed = rlim_t(score_file_space_needed(old_file.size(), new_file.size()));
    struct Case {
        rlim_t soft, hard;
        bool filed;
    };
    const Case cases[] = {
        {0, RLIM_INFINITY, true}, // the soft limit is raised
        {needed, needed, true},
        {needed - 1, needed - 1, false},
        {rlim_t(old_file.size() * 3 / 2), rlim_t(old_file.size() * 3 / 2), false},
        {rlim_t(old_file.size() + 1), rlim_t(old_file.size() + 1), false},
        {0, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.soft << " / " << c.hard << " (file " << old_file.size() << ")");
        set_file(old_file);
        const int got = in_child([&] {
            struct rlimit rl = {c.soft, c.hard};
            if (setrlimit(RLIMIT_FSIZE, &rl) != 0)
                return 100;
            return file_result(path_, "New", 500, "Mon Jan 08 10:00 2024");
        });
        EXPECT_EQ(got, c.filed ? 1 : 0);
        EXPECT_TRUE(file() == (c.filed ? new_file : old_file)) << file().size() << " bytes";
    }
}

TEST_F(ScoreWriterTest, AFilePaddedBeyondTheBoundKeepsEveryLineAndNeverGrows)
{
    // More lines than the file keeps, ten for each of many rules sets, as
    // an older version let a player pile up. A result that needs a line of
    // its own is refused; one better than a full table's tenth takes its
    // place.
    const std::string content = other_players(SCORE_FILE_MAX_LINES + 15);
    set_file(content);
    score_writer_set_reply_wait(120 * G_USEC_PER_SEC); // a slow build takes long
    const MarlScore result = score_entry("New", 300, "date");
    EXPECT_EQ(write_result(&result, "0909070305"), SCORE_RESULT_FILE_FULL);
    EXPECT_TRUE(file() == content) << "the file changed";
    // The first padding set, 1010070305, holds scores 1 to 10.
    EXPECT_EQ(write_result(&result, "1010070305"), SCORE_RESULT_FILED);
    score_writer_set_reply_wait(15 * G_USEC_PER_SEC);
    const std::string got = file();
    EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), SCORE_FILE_MAX_LINES + 15);
    EXPECT_EQ(got.substr(0, 29), "New\t300\tdate\t1010070305\nPad9\t");
    EXPECT_EQ(got.find("Pad0\t"), std::string::npos) << "the set's lowest stays";
}

TEST_F(ScoreWriterTest, ALineOfRulesTheWriterRefusesBlocksNoFiling)
{
    // The rules check reads "101010035" and a control byte as a rules
    // string; the writer would refuse that line as a record.
    const std::string odd = "Odd\t70\tMon Jan 08 10:00 2024\t101010035\x01\n";
    set_file(original + odd);
    MarlScore table[MARL_SCORE_SLOTS];
    MarlOtherScore *others = NULL;
    gint count = 0;
    ASSERT_TRUE(read_score_from(path_.c_str(), table, &others, &count));
    ASSERT_EQ(count, 1); // the reader takes it for an entry of another rules set
    free_other_scores(others, count);
    insert_score(table, score_entry("New", 300, "date"));
    EXPECT_TRUE(write_score(table, NULL, 0));
    EXPECT_EQ(file(), "New\t300\tdate\t0909070305\n" + original + odd);
}

TEST_F(ScoreWriterTest, ABatchThatLeavesOutEveryEntryRemovesNone)
{
    const std::string old_file = original + "Ann\t99\tdate\t0909070305\n" + other_players(30);
    set_file(old_file);
    // A batch of none of the file's entries, and a batch of no records.
    send(score_record("Zed\t1\tdate\t1212070305\n") + end_mark + end_mark);
    MarlScore table[MARL_SCORE_SLOTS] = {};
    ASSERT_TRUE(write_score(table, NULL, 0));
    // The batch's rules set comes first.
    EXPECT_TRUE(file_becomes("Zed\t1\tdate\t1212070305\n" + old_file)) << file();
}

TEST_F(ScoreWriterTest, AGameWithAStandardStreamClosedHasAWorkingWriter)
{
    score_writer_stop();
    // Which of stdin, stdout, stderr the game was started without.
    for (int closed : {1, 2, 4, 7}) {
        SCOPED_TRACE(closed);
        set_file(original);
        const int got = in_child([&] {
            for (int i = 0; i < 3; i++)
                if (closed & (1 << i))
                    close(i);
            return file_result(path_, "New", 50, "date");
        });
        EXPECT_EQ(got, 1);
        EXPECT_EQ(file(), "New\t50\tdate\t0909070305\n" + original);
    }
}

TEST_F(ScoreWriterTest, AGameWithMoreThanAThousandDescriptorsOpenHasAWorkingWriter)
{
    // Any wrapper may start the game with many descriptors open: the
    // writer's pipe ends would have numbers beyond what select can wait on.
    score_writer_stop();
    const int got = in_child([&] {
        struct rlimit rl;
        if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_max < 1200)
            return 77;
        rl.rlim_cur = MAX(rl.rlim_cur, rlim_t(1200));
        if (setrlimit(RLIMIT_NOFILE, &rl) != 0)
            return 77;
        for (int i = 0; i < 1100; i++)
            if (open("/dev/null", O_RDONLY) < 0)
                return 100;
        if (score_writer_start_with_path(path_.c_str()) < 0)
            return 101;
        if (writer_fds(score_writer_pid()) != "3=pipe 4=pipe ")
            return 102;
        MarlScore table[MARL_SCORE_SLOTS];
        if (!read_score_from(path_.c_str(), table, NULL, NULL))
            return 103;
        insert_score(table, score_entry("New", 50, "date"));
        const gboolean filed = write_score(table, NULL, 0);
        const gint status = score_writer_stop();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return WIFSIGNALED(status) ? 110 + WTERMSIG(status) : 104;
        return filed ? 1 : 0;
    });
    if (got == 77)
        GTEST_SKIP() << "no room for 1,200 descriptors";
    EXPECT_EQ(got, 1);
    EXPECT_EQ(file(), "New\t50\tdate\t0909070305\n" + original);
}

TEST_F(ScoreWriterTest, TheWriterHeedsNoCharacterSetTheEnvironmentNames)
{
    // CHARSET tells GLib the locale's character set; a converter named
    // there would be loaded into the privileged writer to run over bytes a
    // player filed. Names that are not UTF-8 are in the file: the file
    // after a filing is the same with and without it, and the writer has
    // loaded no converter.
    score_writer_stop();
    const std::string before = "\xe9t\xe9\t50\tSun Jan 07 10:00 2024\t0909070305\n" + original
                             + "Bo\xe9\t7\td\xff\t1009070305\n";
    std::string after[2];
    for (int with_charset = 0; with_charset < 2; with_charset++) {
        SCOPED_TRACE(with_charset ? "CHARSET=IBM930" : "no CHARSET");
        set_file(before);
        const int got = in_child([&] {
            if (with_charset)
                g_setenv("CHARSET", "IBM930", TRUE);
            else
                g_unsetenv("CHARSET");
            // In a thread of its own: GLib keeps the character set it found
            // for each thread, and this one has found none yet.
            int result = 100;
            std::thread game([&] {
                if (score_writer_start_with_path(path_.c_str()) < 0)
                    return;
                MarlScore table[MARL_SCORE_SLOTS];
                if (!read_score_from(path_.c_str(), table, NULL, NULL))
                    return;
                insert_score(table, score_entry("New", 300, "date"));
                const gboolean filed = write_score(table, NULL, 0);
                const std::string maps = file_contents("/proc/" + std::to_string(score_writer_pid()) + "/maps");
                result = maps.find("IBM930") != std::string::npos ? 2 : filed ? 1 : 0;
                score_writer_stop();
            });
            game.join();
            return result;
        });
        EXPECT_EQ(got, 1) << "2: the writer loaded the converter";
        after[with_charset] = file();
    }
    EXPECT_EQ(after[0], "New\t300\tdate\t0909070305\n" + before);
    EXPECT_EQ(after[1], after[0]);
}

TEST_F(ScoreWriterTest, EachReplyAnswersItsOwnBatch)
{
    // Batch A waits for the lock longer than the game waits for its reply,
    // and is not filed; batch B, sent meanwhile, is filed once the lock is
    // let go. A's reply comes during B's wait: it is not B's.
    score_writer_stop();
    score_writer_set_lock_wait(G_USEC_PER_SEC);
    fd_ = score_writer_start_with_path(path_.c_str());
    score_writer_set_lock_wait(SCORE_WRITER_LOCK_WAIT_USEC);
    ASSERT_GE(fd_, 0);
    MarlScore table[MARL_SCORE_SLOTS] = {};
    table[0] = score_entry("Ann", 300, "date");
    {
        LockHolder lock(lock_path_, fd_, F_WRLCK, 1500);
        score_writer_set_reply_wait(100 * 1000);
        EXPECT_FALSE(write_score(table, NULL, 0));
        score_writer_set_reply_wait(0);
        table[0] = score_entry("Bo", 200, "date");
        EXPECT_TRUE(write_score(table, NULL, 0));
    }
    EXPECT_EQ(file(), "Bo\t200\tdate\t0909070305\n" + original);
    // And the other way round: a late "filed" is not the answer to a
    // batch the writer could not file (it finds no lock file to lock).
    {
        LockHolder lock(lock_path_, fd_, F_WRLCK, 500);
        score_writer_set_reply_wait(100 * 1000);
        table[0] = score_entry("Cy", 100, "date");
        EXPECT_FALSE(write_score(table, NULL, 0)); // filed after its wait
        score_writer_set_reply_wait(0);
        ASSERT_EQ(unlink(lock_path_.c_str()), 0);
        table[0] = score_entry("Di", 50, "date");
        EXPECT_FALSE(write_score(table, NULL, 0));
    }
    EXPECT_EQ(file(), "Bo\t200\tdate\t0909070305\nCy\t100\tdate\t0909070305\n" + original);
}

TEST_F(ScoreWriterTest, AFullFileRefusesNewTablesAndGivesUpNothingFiled)
{
    // The file 15 lines short of its bound: the classic table first, then
    // the tables of other players' rules sets. Batches of fresh rules sets
    // fill it, as a tampered game would; at the bound each further one is
    // refused and reported so, and the file keeps every line it had.
    // Tables in the file still take better results.
    std::string classic;
    for (int i = 1; i <= 10; i++)
        classic += "Old" + std::to_string(i) + "\t" + std::to_string(110 - i) + "\tdate\t0909070305\n";
    const std::string padding = other_players(SCORE_FILE_MAX_LINES - 25);
    set_file(classic + padding);
    score_writer_set_reply_wait(120 * G_USEC_PER_SEC); // a slow build takes long
    auto lines = [this] {
        const std::string f = file();
        return std::count(f.begin(), f.end(), '\n');
    };
    // A fresh table fits; the next one would pass the bound. (Rules of 30
    // colours: no padding set has them.)
    MarlScore table[MARL_SCORE_SLOTS] = {};
    std::string fresh;
    for (int i = 0; i < 10; i++) {
        table[i] = score_entry(("Flood" + std::to_string(i)).c_str(), 1000 - i, "date");
        fresh += "Flood" + std::to_string(i) + "\t" + std::to_string(1000 - i) + "\tdate\t4040300305\n";
    }
    rules_set(40, 40, 30, 3, 5);
    EXPECT_TRUE(write_score(table, NULL, 0));
    EXPECT_TRUE(file() == fresh + classic + padding);
    rules_set(41, 41, 30, 3, 5);
    EXPECT_FALSE(write_score(table, NULL, 0));
    EXPECT_TRUE(file() == fresh + classic + padding);
    // One result a fresh set each, up to the bound, then no more.
    const MarlScore flood = score_entry("Flood", 5, "date");
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(write_result(&flood, ("424" + std::to_string(i) + "300305").c_str()), SCORE_RESULT_FILED) << i;
    EXPECT_EQ(lines(), SCORE_FILE_MAX_LINES);
    const std::string full = file();
    EXPECT_EQ(write_result(&flood, "4250300305"), SCORE_RESULT_FILE_FULL);
    // A set in the file with fewer than ten needs a line too.
    EXPECT_EQ(write_result(&flood, "4240300305"), SCORE_RESULT_FILE_FULL);
    EXPECT_TRUE(file() == full);
    // A better classic result takes the tenth's place, a worse one none.
    rules_set(9, 9, 7, 3, 5);
    const MarlScore good = score_entry("New", 500, "date"), poor = score_entry("Poor", 100, "date");
    EXPECT_EQ(write_result(&good, "0909070305"), SCORE_RESULT_FILED);
    EXPECT_EQ(write_result(&poor, "0909070305"), SCORE_RESULT_NOT_PLACED);
    score_writer_set_reply_wait(15 * G_USEC_PER_SEC);
    EXPECT_EQ(lines(), SCORE_FILE_MAX_LINES);
    const std::string now = file();
    ASSERT_TRUE(read_score_from(path_.c_str(), table, NULL, NULL));
    EXPECT_EQ(table[0].score, 500);
    for (int i = 1; i < MARL_SCORE_SLOTS; i++)
        EXPECT_EQ(table[i].score, 110 - i) << i;
    // Every table of before is there whole.
    EXPECT_NE(now.find(padding), std::string::npos);
}

TEST(ScoreMergeTest, TheFileKeepsTheTenBestOfEachRulesSetEachOnce)
{
    rules_set(9, 9, 7, 3, 5);
    auto line = [](const std::string &name, int score, const char *rules = "0909070305") {
        return name + "\t" + std::to_string(score) + "\tdate\t" + rules + "\n";
    };
    const char *set = "1009070305";
    // One rules set, over-full and in no order.
    const std::string eleven = line("S0", 1, set) + line("S1", 8, set) + line("S2", 4, set) + line("S3", 11, set)
        + line("S4", 7, set) + line("S5", 3, set) + line("S6", 10, set) + line("S7", 6, set) + line("S8", 2, set)
        + line("S9", 9, set) + line("S10", 5, set);
    struct Case {
        const char *what;
        std::string old, batch, want;
    };
    const Case cases[] = {
        {"a new result between the file's",
         line("A", 30) + line("B", 10) + line("X", 5, "1009070305"),
         line("A", 30) + line("N", 20) + line("B", 10),
         line("A", 30) + line("N", 20) + line("B", 10) + line("X", 5, "1009070305")},
        {"an equal score: the file's is kept at the cut, a new one listed above",
         line("F0", 100) + line("F1", 99) + line("F2", 98) + line("F3", 97) + line("F4", 96) + line("F5", 95)
             + line("F6", 94) + line("F7", 93) + line("F8", 92) + line("F9", 91),
         line("N", 91) + line("M", 95),
         line("F0", 100) + line("F1", 99) + line("F2", 98) + line("F3", 97) + line("F4", 96) + line("M", 95)
             + line("F5", 95) + line("F6", 94) + line("F7", 93) + line("F8", 92)},
        {"another set with more than ten keeps its ten best, in the file's order",
         line("A", 30) + eleven, "",
         line("A", 30) + line("S1", 8, set) + line("S2", 4, set) + line("S3", 11, set) + line("S4", 7, set)
             + line("S5", 3, set) + line("S6", 10, set) + line("S7", 6, set) + line("S8", 2, set) + line("S9", 9, set)
             + line("S10", 5, set)},
        {"forms the reader converts are the entries the game sends back",
         "Old\t0050\tdate\nEight\t40\tdate\t9\t9\t7\t3\t5\n\xe9t\xe9\t30\tdate\t0909070305\n",
         line("Old", 50) + line("Eight", 40) + line("\xe9t\xe9", 30),
         line("Old", 50) + line("Eight", 40) + line("\xe9t\xe9", 30)},
        {"entries are compared byte for byte, without a character-set conversion",
         line("\xe9t\xe9", 30), line("Unknown", 30) + line("\xe9t\xe9", 30),
         line("Unknown", 30) + line("\xe9t\xe9", 30)},
        {"records of other rules sets in a batch are not filed",
         line("A", 30) + line("X", 5, "1009070305"),
         line("A", 30) + line("N", 20) + line("Y", 7, "1009070305") + line("X", 5, "1009070305"),
         line("A", 30) + line("N", 20) + line("X", 5, "1009070305")},
        {"one NUL ending the file ends its last line",
         line("A", 30) + "Z\t1\tdate\t1009070305\0"s, line("N", 20),
         line("A", 30) + line("N", 20) + line("Z", 1, "1009070305")},
        {"entries alike in one stretch are two results, lines that are no entry kept once",
         line("A", 30) + "odd line\n" + line("A", 30) + "<none>\t5\td\t0909070305\n" + "odd line\n" + "\n  \n"
             + std::string("\0hidden\t1\td\t0909070305\n", 23) + line("Z", 1, "1009070305") + "last without end",
         line("A", 30) + line("A", 30),
         line("A", 30) + line("A", 30) + "odd line\n<none>\t5\td\t0909070305\n" + line("Z", 1, "1009070305")
             + "last without end\n"},
        {"copies after an empty or a hidden line, as a rewrite cut short leaves them, are written once",
         line("A", 30) + line("B", 20) + line("B", 20) + "\n" + line("B", 20) + line("A", 30) + line("B", 20)
             + std::string(5, '\0') + "\n" + line("A", 30),
         "", line("A", 30) + line("B", 20) + line("B", 20)},
        {"a result alike to an entry of the file is a second result",
         line("A", 30) + line("B", 20), line("B", 20), line("A", 30) + line("B", 20) + line("B", 20)},
        {"a table holding an entry as often as the file adds none of it",
         line("A", 30) + line("B", 20) + line("B", 20), line("B", 20) + line("B", 20) + line("A", 30),
         line("A", 30) + line("B", 20) + line("B", 20)},
        {"lines the writer refuses but the reader takes for one entry are kept once",
         "P\t9\td\t09\f9070305\n" + line("A", 30) + "P\t9*\td\t09\f9070305\n", "",
         "P\t9\td\t09\f9070305\n" + line("A", 30)},
        {"an empty batch changes nothing", line("B", 10) + line("A", 30), "", line("B", 10) + line("A", 30)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(score_file_merge(c.old, c.batch), c.want);
    }
}

TEST(ScoreMergeTest, AMergeOfItsOwnContentChangesNothing)
{
    // The merge writes the first piece of a long line as a line of its own,
    // and what is left of it, the line feed, is no empty line: two results
    // alike on either side stay two.
    rules_set(9, 9, 7, 3, 5);
    const std::string a = "A\t30\tdate\t0909070305\n";
    const std::string contents[] = {
        a + std::string(MARL_SCORE_LINE_PIECE, 'x') + a,
        a + std::string(MARL_SCORE_LINE_PIECE - 1, 'x') + "\n" + a,
        a + "\n" + a + a,
    };
    for (const std::string &content : contents) {
        const std::string once = score_file_merge(content, "");
        EXPECT_EQ(score_file_merge(once, ""), once) << once.size();
    }
    const std::string long_line = score_file_merge(contents[0], "");
    EXPECT_EQ(std::count(long_line.begin(), long_line.end(), 'A'), 2);
}

TEST(ConcurrentFilingTest, PlayersFilingAtOnceLoseNoResult)
{
    // Each player a game process of its own with its own writer, all
    // started together and filing 0, 1 or 5 ms apart: every result is in
    // the file once, and so is every entry of other rules sets.
    TempDir dir("quorb-concurrent-XXXXXX");
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.file("scores");
    rules_set(9, 9, 7, 3, 5);
    std::string classic;
    for (int i = 1; i <= 10; i++)
        classic += "Old" + std::to_string(i) + "\t" + std::to_string(i) + "\tdate\t0909070305\n";
    for (int others : {0, 9990}) {
        const std::string other = other_players(others);
        for (int players : {2, 4}) {
            for (int gap_ms : {0, 1, 5}) {
                SCOPED_TRACE(testing::Message() << players << " players " << gap_ms << " ms apart, "
                                                << 10 + others << " entries");
                ASSERT_TRUE(write_file(path, classic + other));
                ASSERT_TRUE(write_file(path + ".lock", ""));
                int go[2];
                ASSERT_EQ(pipe(go), 0);
                std::vector<pid_t> children;
                for (int p = 0; p < players; p++) {
                    const pid_t child = fork();
                    if (child == 0) {
                        close(go[1]);
                        char c;
                        // Slow builds on a busy machine take long for a
                        // rewrite of many entries: no wait ends before it.
                        score_writer_set_lock_wait(60 * G_USEC_PER_SEC);
                        score_writer_set_reply_wait(120 * G_USEC_PER_SEC);
                        if (read(go[0], &c, 1) != 0)
                            _exit(100);
                        g_usleep(gulong(p * gap_ms * 1000));
                        const std::string name = "New" + std::to_string(p);
                        _exit(file_result(path, name.c_str(), 100 + p, "date") == 1 ? 0 : 1);
                    }
                    ASSERT_GT(child, 0);
                    children.push_back(child);
                }
                close(go[0]);
                close(go[1]); // all start at once
                for (pid_t child : children) {
                    int status;
                    ASSERT_EQ(wait_child(child, &status, 0), child);
                    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
                }
                std::vector<std::string> want;
                for (int p = players - 1; p >= 0; p--)
                    want.push_back("New" + std::to_string(p) + "\t" + std::to_string(100 + p) + "\tdate\t0909070305\n");
                for (int i = 10; i > players; i--)
                    want.push_back("Old" + std::to_string(i) + "\t" + std::to_string(i) + "\tdate\t0909070305\n");
                std::string want_file;
                for (const std::string &line : want)
                    want_file += line;
                const std::string got = file_contents(path);
                EXPECT_TRUE(got == want_file + other) << got.substr(0, 600);
            }
        }
    }
}

} // namespace
