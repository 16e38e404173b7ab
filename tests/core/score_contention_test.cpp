// Filing into a file at its bound while others file back to back, many
// games filing at once, a writer stopped while it holds the lock, and the
// results kept for the player until they are filed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "child_process.h"
#include "game.h"
#include "resources.h"
#include "score_writer_fixture.h"
#include "scores.h"
#include "scorewriter.h"
#include "scorewriter_child.h"

namespace {

const std::string original = "Old\t10\tSun Jan 07 10:00 2024\t0909070305\n";

// The rules string of padding set i; none of them is the classic one.
std::string padding_rules(int set)
{
    char rules[16];
    g_snprintf(rules, sizeof rules, "%02d%02d%02d0305", 10 + set % 90, 10 + set / 90 % 90, 7 + set / 8100);
    return rules;
}

// The classic table and then full tables of other rules sets up to the
// file's bound: every filing rewrites a file of 100,000 lines.
std::string file_at_the_bound()
{
    std::string content;
    for (int i = 1; i <= 10; i++)
        content += "Old" + std::to_string(i) + "\t" + std::to_string(110 - i) + "\tdate\t0909070305\n";
    for (int i = 0; i < SCORE_FILE_MAX_LINES - 10; i++)
        content += "Pad" + std::to_string(i) + "\t" + std::to_string(i % 10 + 1) + "\tMon Jan 08 10:00 2024\t"
                 + padding_rules(i / 10) + "\n";
    return content;
}

gsize times_in(const std::string &content, const std::string &line)
{
    gsize n = 0;
    for (gsize at = content.find(line); at != std::string::npos; at = content.find(line, at + 1))
        n += at == 0 || content[at - 1] == '\n';
    return n;
}

class ScoreContentionTest : public ScoreWriterFixture {
protected:
    ScoreContentionTest() : ScoreWriterFixture(original) {}

    // A rewrite of a file at the bound takes a second and more in a
    // sanitizer build: writers started from now wait long enough for
    // sixteen of them in turn.
    static void wait_for_slow_builds()
    {
        score_writer_set_lock_wait(120 * G_USEC_PER_SEC);
        score_writer_set_reply_wait(240 * G_USEC_PER_SEC);
    }

    // Results kept for the player in a home of the test's, with no writer
    // running: the kept file's path, empty when the home cannot be made.
    std::string keep_without_writer()
    {
        if (mkdir(dir_.file("home").c_str(), 0700) != 0)
            return std::string();
        const std::string kept = dir_.file("home/.quorb/unfiled-scores");
        scores_set_kept_file(kept.c_str());
        score_writer_stop();
        return kept;
    }
    void TearDown() override
    {
        score_writer_set_lock_wait(SCORE_WRITER_LOCK_WAIT_USEC);
        score_writer_set_reply_wait(0);
        for (pid_t pid : children_) {
            signal_child(pid, SIGCONT);
            signal_child(pid, SIGKILL);
            wait_child(pid, NULL, 0);
        }
        scores_set_kept_file(NULL);
        ScoreWriterFixture::TearDown();
    }

    // A game of its own (a child process with its own writer) that files a
    // better result into a padding table over and over, until the test
    // ends: 1 for each filing it made, written on its pipe.
    pid_t start_flooder(int n, int count_fd)
    {
        fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0) {
            score_writer_stop(); // the test's, copied by the fork
            if (score_writer_start_with_path(path_.c_str()) < 0)
                _exit(100);
            const std::string rules = padding_rules(n);
            for (gint score = 1000;; score++) {
                const MarlScore result = score_entry(("Flood" + std::to_string(n)).c_str(), score, "date");
                const char filed = write_result(&result, rules.c_str()) == SCORE_RESULT_FILED;
                if (write(count_fd, &filed, 1) != 1)
                    _exit(0);
            }
        }
        children_.push_back(pid);
        return pid;
    }

    std::vector<pid_t> children_;
};

TEST_F(ScoreContentionTest, FlooderFilingBackToBackCannotMakeAnotherPlayersFilingFail)
{
    // K other games file back to back into a file at the bound, each filing
    // a full rewrite; this game's filings go in all the same, in turn.
    score_writer_stop();
    set_file(file_at_the_bound());
    wait_for_slow_builds();
    for (int flooders : {1, 4, 16}) {
        SCOPED_TRACE(testing::Message() << flooders << " flooders");
        int counts[2];
        ASSERT_EQ(pipe(counts), 0);
        for (int k = 0; k < flooders; k++)
            start_flooder(k, counts[1]);
        close(counts[1]);
        fd_ = score_writer_start_with_path(path_.c_str());
        ASSERT_GE(fd_, 0);
        // The flooders are at it before this game files.
        char c;
        for (int k = 0; k < flooders; k++)
            ASSERT_EQ(read(counts[0], &c, 1), 1);
        const MarlScore result = score_entry("Honest", 200 + flooders * 10, "date");
        const gint64 start = g_get_monotonic_time();
        EXPECT_EQ(write_result(&result, "0909070305"), SCORE_RESULT_FILED);
        printf("%d flooders: filed in %lld ms\n", flooders, (long long)(g_get_monotonic_time() - start) / 1000);
        int floods = 0;
        for (pid_t pid : children_) {
            signal_child(pid, SIGKILL);
            wait_child(pid, NULL, 0);
        }
        children_.clear();
        while (read(counts[0], &c, 1) == 1)
            floods += c;
        close(counts[0]);
        score_writer_stop();
        printf("%d flooders filed %d times meanwhile\n", flooders, floods);
        const std::string now = file();
        EXPECT_EQ(times_in(now, "Honest\t" + std::to_string(200 + flooders * 10) + "\tdate\t0909070305\n"), 1u);
        EXPECT_EQ(std::count(now.begin(), now.end(), '\n'), SCORE_FILE_MAX_LINES);
    }
    fd_ = score_writer_start_with_path(path_.c_str());
}

TEST_F(ScoreContentionTest, SixteenGamesFilingAtOnceIntoAFileAtTheBoundAllFileTheirResults)
{
    score_writer_stop();
    set_file(file_at_the_bound());
    wait_for_slow_builds();
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    const gint64 start = g_get_monotonic_time();
    for (int p = 0; p < 16; p++) {
        fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0) {
            close(go[1]);
            if (score_writer_start_with_path(path_.c_str()) < 0)
                _exit(100);
            char c;
            if (read(go[0], &c, 1) != 0)
                _exit(101);
            const MarlScore result = score_entry(("Player" + std::to_string(p)).c_str(), 500, "date");
            const ScoreResultFate fate = write_result(&result, padding_rules(p).c_str());
            score_writer_stop();
            _exit(fate == SCORE_RESULT_FILED ? 0 : 10 + fate);
        }
        children_.push_back(pid);
    }
    close(go[0]);
    close(go[1]); // all file at once
    for (pid_t pid : children_) {
        int status;
        ASSERT_EQ(wait_child(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    children_.clear();
    printf("16 filings at once into a file at the bound: %lld ms\n",
           (long long)(g_get_monotonic_time() - start) / 1000);
    const std::string now = file();
    for (int p = 0; p < 16; p++)
        EXPECT_EQ(times_in(now, "Player" + std::to_string(p) + "\t500\tdate\t" + padding_rules(p) + "\n"), 1u) << p;
    EXPECT_EQ(std::count(now.begin(), now.end(), '\n'), SCORE_FILE_MAX_LINES);
    fd_ = score_writer_start_with_path(path_.c_str());
}

TEST_F(ScoreContentionTest, AWriterStoppedWhileItHoldsTheLockCostsNoResult)
{
    // Another player's game files into a big file and its writer is stopped
    // in the middle of the rewrite. This game's filing returns at once,
    // keeps the result, and files it once the player files again (or starts
    // again) after the stopped writer went on.
    score_writer_stop();
    const std::string big = file_at_the_bound();
    set_file(big);
    ASSERT_EQ(mkdir(dir_.file("home").c_str(), 0700), 0);
    const std::string kept = dir_.file("home/.quorb/unfiled-scores");
    scores_set_kept_file(kept.c_str());
    for (const bool by_starting : {false, true}) {
        SCOPED_TRACE(by_starting ? "kept result filed at the next start" : "kept result filed with the next result");
        set_file(big);
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        fflush(stdout);
        const pid_t other = fork();
        if (other == 0) {
            close(report[0]);
            score_writer_stop();
            if (score_writer_start_with_path(path_.c_str()) < 0)
                _exit(100);
            const pid_t pid = score_writer_pid();
            if (write(report[1], &pid, sizeof pid) != ssize_t(sizeof pid))
                _exit(101);
            const MarlScore result = score_entry("Other", 300, "date");
            _exit(write_result(&result, "0909070305") == SCORE_RESULT_FILED ? 0 : 1);
        }
        children_.push_back(other);
        close(report[1]);
        pid_t stopped = -1;
        ASSERT_EQ(read(report[0], &stopped, sizeof stopped), ssize_t(sizeof stopped));
        close(report[0]);
        struct stat before, st;
        ASSERT_EQ(stat(path_.c_str(), &before), 0);
        for (const gint64 give_up = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;;) {
            ASSERT_EQ(stat(path_.c_str(), &st), 0);
            if (st.st_size != before.st_size)
                break;
            ASSERT_LT(g_get_monotonic_time(), give_up);
        }
        ASSERT_EQ(kill(stopped, SIGSTOP), 0);

        fd_ = score_writer_start_with_path(path_.c_str());
        ASSERT_GE(fd_, 0);
        const MarlScore mine = score_entry("Mine", 250, "date");
        gboolean was_kept = FALSE;
        const gint64 start = g_get_monotonic_time();
        EXPECT_EQ(file_result(&mine, &was_kept), SCORE_RESULT_NOT_FILED);
        const gint64 waited_ms = (g_get_monotonic_time() - start) / 1000;
        printf("a filing behind a stopped writer returned in %lld ms\n", (long long)waited_ms);
        EXPECT_LT(waited_ms, SCORE_WRITER_LOCK_WAIT_USEC / 2000) << "it waited for the stopped writer";
        EXPECT_TRUE(was_kept);
        EXPECT_EQ(file_contents(kept), "Mine\t250\tdate\t0909070305\n");
        struct stat kst;
        ASSERT_EQ(stat(kept.c_str(), &kst), 0);
        EXPECT_EQ(kst.st_mode & 0777, 0600u);

        // The other player lets the writer go on; its result is filed.
        ASSERT_EQ(kill(stopped, SIGCONT), 0);
        int status;
        ASSERT_EQ(wait_child(other, &status, 0), other);
        children_.clear();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        if (by_starting) {
            EXPECT_EQ(file_kept_results(), 0);
        } else {
            const MarlScore next = score_entry("Next", 240, "date");
            EXPECT_EQ(file_result(&next, &was_kept), SCORE_RESULT_FILED);
            EXPECT_FALSE(was_kept);
        }
        EXPECT_FALSE(g_file_test(kept.c_str(), G_FILE_TEST_EXISTS)) << file_contents(kept);
        // Filed once, and never again.
        EXPECT_EQ(file_kept_results(), 0);
        const std::string now = file();
        EXPECT_EQ(times_in(now, "Mine\t250\tdate\t0909070305\n"), 1u);
        EXPECT_EQ(times_in(now, "Other\t300\tdate\t0909070305\n"), 1u);
        score_writer_stop();
    }
    fd_ = score_writer_start_with_path(path_.c_str());
}

TEST_F(ScoreContentionTest, KeptResultsAreTheTenBestOfEachRulesSetAndOnlyLinesAsTheWriterTakesThem)
{
    // Without a writer nothing is filed: twelve results of one rules set
    // keep their ten best (an eleventh could never be placed before them),
    // in the order they came. Lines of the kept file that are no result
    // are passed over; the others are filed once the writer is back.
    const std::string kept = keep_without_writer();
    ASSERT_FALSE(kept.empty());
    std::string want;
    for (int i = 0; i < 12; i++) {
        const MarlScore r = score_entry(("R" + std::to_string(i)).c_str(), i == 5 ? 1 : 100 + i, "date");
        gboolean was_kept = FALSE;
        EXPECT_EQ(file_result(&r, &was_kept), SCORE_RESULT_NOT_FILED);
        EXPECT_TRUE(was_kept) << i; // the lowest give way to better ones later
        if (i != 5 && i != 0)
            want += "R" + std::to_string(i) + "\t" + std::to_string(100 + i) + "\tdate\t0909070305\n";
    }
    struct stat st;
    ASSERT_EQ(stat(dir_.file("home/.quorb").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(file_contents(kept), want);
    ASSERT_TRUE(write_file(kept, "not a result\n" + want + "Bad\t1\tdate\t0303030305\nCut\t5\td"));
    // What a game killed while it rewrote the kept file left.
    const std::string left = kept + ".Ab12Cd";
    ASSERT_TRUE(write_file(left, want));
    const struct timespec old_times[2] = {{1, 0}, {1, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, left.c_str(), old_times, 0), 0);
    fd_ = score_writer_start_with_path(path_.c_str());
    ASSERT_GE(fd_, 0);
    EXPECT_EQ(file_kept_results(), 0);
    EXPECT_FALSE(g_file_test(kept.c_str(), G_FILE_TEST_EXISTS));
    EXPECT_FALSE(g_file_test(left.c_str(), G_FILE_TEST_EXISTS));
    MarlScore table[MARL_SCORE_SLOTS];
    ASSERT_TRUE(read_score_from(path_.c_str(), table, NULL, NULL));
    for (int i = 0; i < MARL_SCORE_SLOTS; i++)
        EXPECT_EQ(table[i].score, 111 - i - (i >= 6)) << i;
    EXPECT_EQ(file_kept_results(), 0);
    ASSERT_TRUE(read_score_from(path_.c_str(), table, NULL, NULL));
    EXPECT_EQ(table[0].score, 111) << "filed twice";
    EXPECT_EQ(table[1].score, 110);
}

TEST_F(ScoreContentionTest, KeptResultsOfEachRulesSetAreBoundedApartTheOlderOfEqualScoresStaying)
{
    // Eleven equal results of the classic rules, a better twelfth, and one
    // lower of another set, kept while no writer runs: the eleventh does
    // not stay, the twelfth takes the place of the later of the equal ones,
    // and the other set's stays.
    const std::string kept = keep_without_writer();
    ASSERT_FALSE(kept.empty());
    std::string want;
    for (int i = 0; i < 12; i++) {
        const MarlScore r = score_entry(("R" + std::to_string(i)).c_str(), i < 11 ? 50 : 60, "date");
        gboolean was_kept = FALSE;
        EXPECT_EQ(file_result(&r, &was_kept), SCORE_RESULT_NOT_FILED);
        EXPECT_EQ(was_kept, i != 10) << i;
        if (i < 9)
            want += "R" + std::to_string(i) + "\t50\tdate\t0909070305\n";
    }
    want += "R11\t60\tdate\t0909070305\n";
    rules_set(10, 9, 7, 3, 5);
    const MarlScore other = score_entry("S", 1, "date");
    gboolean was_kept = FALSE;
    EXPECT_EQ(file_result(&other, &was_kept), SCORE_RESULT_NOT_FILED);
    rules_set(9, 9, 7, 3, 5);
    EXPECT_TRUE(was_kept);
    EXPECT_EQ(file_contents(kept), want + "S\t1\tdate\t1009070305\n");
}

} // namespace
