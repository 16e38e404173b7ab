// The score file's rewrite stopped at every point, the writer killed in the
// middle of it, and a rewrite on a file system without room for it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>
#include <string>

#include "game.h"
#include "scores.h"
#include "scorewriter.h"
#include "tempdir.h"

namespace {

using Entries = std::map<std::string, int>; // entry line -> how often

std::string record(const std::string &line)
{
    const guint64 len = line.size();
    return std::string(reinterpret_cast<const char *>(&len), sizeof len) + line;
}

// The file's content as the game would send it back, one record a line.
std::string as_batch(const std::string &content)
{
    std::string batch;
    for (gsize pos = 0; pos < content.size();) {
        const gsize end = content.find('\n', pos) + 1;
        batch += record(content.substr(pos, end - pos));
        pos = end;
    }
    return batch + std::string(8, '\0');
}

class RewriteTest : public ::testing::Test {
protected:
    // Rules of which no entry is, so that the reader lists every entry among
    // the other rules sets; no set has more than ten entries.
    void SetUp() override
    {
        ASSERT_TRUE(dir_.ok());
        rules_set(20, 20, 20, 20, 20);
    }
    void TearDown() override
    {
        score_writer_stop();
        rules_set(9, 9, 7, 3, 5);
    }

    void set_file(const std::string &content) { ASSERT_TRUE(write_file(path_, content)); }
    std::string file() { return file_contents(path_); }

    // Every entry the game reads from the file at path.
    Entries read_entries(const std::string &path)
    {
        MarlScore table[MARL_SCORE_SLOTS];
        MarlOtherScore *others = NULL;
        gint count = 0;
        Entries entries;
        EXPECT_TRUE(read_score_from(path.c_str(), table, &others, &count));
        EXPECT_EQ(table[0].score, 0);
        for (gint i = 0; i < count; i++) {
            gchar *line = score_line(others[i].name, others[i].score, others[i].date, others[i].rules);
            entries[line]++;
            g_free(line);
        }
        free_other_scores(others, count);
        return entries;
    }
    Entries entries_of(const std::string &content)
    {
        const std::string path = dir_.file("content");
        EXPECT_TRUE(write_file(path, content));
        return read_entries(path);
    }

    // What may be read after a rewrite from old to new stopped anywhere:
    // nothing that is in neither, nothing more often than in either, and
    // every entry of one of them, but for at most the one in hand.
    static testing::AssertionResult old_or_new(const Entries &seen, const Entries &old,
                                               const Entries &now)
    {
        for (const auto &[line, n] : seen) {
            const int limit = std::max(old.count(line) ? old.at(line) : 0,
                                       now.count(line) ? now.at(line) : 0);
            if (n > limit)
                return testing::AssertionFailure() << n << " times, at most " << limit << ": " << line;
        }
        auto missing = [&](const Entries &want) {
            int m = 0;
            for (const auto &[line, n] : want)
                m += std::max(0, n - (seen.count(line) ? seen.at(line) : 0));
            return m;
        };
        const int from_old = missing(old), from_new = missing(now);
        if (std::min(from_old, from_new) > 1)
            return testing::AssertionFailure()
                << from_old << " old and " << from_new << " new entries are missing";
        return testing::AssertionSuccess();
    }

    TempDir dir_{"quorb-rewrite-XXXXXX"};
    const std::string path_ = dir_.file("scores");
};

// An old file with the forms the reader accepts and lines it skips, and a
// new content that keeps some entries, drops some and adds some.
const std::string old_content =
    "Ann\t300\tMon Jan 08 10:00 2024\t1009070305\n"
    "Bob\t200\tMon Jan 08 10:01 2024\t1009070305\n"
    "Cy\t100\tMon Jan 08 10:02 2024\t1009070305\n"
    "Old form\t50\tSun Jan 07 09:00 2024\n"
    "Eight\t40\tSun Jan 07 09:30 2024\t12\t12\t7\t3\t5\n"
    "<none>\t99\tdate\t1009070305\n"
    "not an entry\n"
    "Di\t7\tTue Jan 09 11:00 2024\t1111070305\n"
    "Di\t7\tTue Jan 09 11:00 2024\t1111070305\n";

TEST_F(RewriteTest, ARewriteStoppedAfterAnyWriteLeavesTheOldOrTheNewEntries)
{
    const std::string longer = "New\t400\tWed Jan 10 12:00 2024\t1009070305\n"
                               "Ann\t300\tMon Jan 08 10:00 2024\t1009070305\n"
                               "Bob\t200\tMon Jan 08 10:01 2024\t1009070305\n"
                               "Di\t7\tTue Jan 09 11:00 2024\t1111070305\n"
                               "Old form\t50\tSun Jan 07 09:00 2024\t0909070305\n"
                               "Eight\t40\tSun Jan 07 09:30 2024\t1212070305\n"
                               "Di\t7\tTue Jan 09 11:00 2024\t1111070305\n"
                               "Eve\t1\tWed Jan 10 12:30 2024\t1313070305\n";
    const std::string shorter = "Bob\t200\tMon Jan 08 10:01 2024\t1009070305\n";
    for (const std::string &now : {longer, shorter, std::string()}) {
        SCOPED_TRACE(now);
        const Entries old_entries = entries_of(old_content), new_entries = entries_of(now);
        gint64 steps = 0;
        for (;; steps++) {
            set_file(old_content);
            const int fd = open(path_.c_str(), O_RDWR);
            ASSERT_GE(fd, 0);
            const gboolean done = score_file_replace(fd, now, steps);
            close(fd);
            EXPECT_TRUE(old_or_new(read_entries(path_), old_entries, new_entries)) << "after " << steps;
            if (done)
                break;
            ASSERT_LT(steps, 1000);
        }
        EXPECT_EQ(file(), now);
        // Every old piece, and every new line three times, is written.
        EXPECT_GT(steps, 8);
    }
}

TEST_F(RewriteTest, AWriterKilledDuringARewriteLeavesTheOldOrTheNewEntries)
{
    // Big enough that a rewrite takes a while: 400 rules sets of five.
    std::string old_file, new_file;
    for (int i = 0; i < 2000; i++) {
        char line[128];
        g_snprintf(line, sizeof line, "Player%d\t%d\tMon Jan 08 10:00 2024\t%02d%02d070305\n", i,
                   1000 - i % 5, 10 + i / 5 % 80, 10 + i / 400);
        old_file += line;
        if (i % 7 != 0)
            new_file += line;
        if (i % 5 == 0) {
            g_snprintf(line, sizeof line, "New%d\t%d\tTue Jan 09 10:00 2024\t%02d%02d070305\n", i,
                       2000 + i, 10 + i / 5 % 80, 30 + i / 400);
            new_file = line + new_file;
        }
    }
    const Entries old_entries = entries_of(old_file), new_entries = entries_of(new_file);
    const std::string batch = as_batch(new_file);
    // Starts a writer on the old file, sends the batch and returns at the
    // first change of the file.
    auto start_until_change = [&] {
        score_writer_stop();
        set_file(old_file);
        struct stat before, st;
        ASSERT_EQ(stat(path_.c_str(), &before), 0);
        const int fd = score_writer_start_with_path(path_.c_str());
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, batch.data(), batch.size()), ssize_t(batch.size()));
        const gint64 give_up = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
        do {
            ASSERT_EQ(stat(path_.c_str(), &st), 0);
            ASSERT_LT(g_get_monotonic_time(), give_up);
        } while (st.st_size == before.st_size && st.st_mtim.tv_sec == before.st_mtim.tv_sec
                 && st.st_mtim.tv_nsec == before.st_mtim.tv_nsec);
    };
    // How long a rewrite takes from its first change, in this build.
    start_until_change();
    const gint64 start = g_get_monotonic_time();
    while (file() != new_file && g_get_monotonic_time() < start + 10 * G_USEC_PER_SEC)
        g_usleep(200);
    const gint64 rewrite_usec = g_get_monotonic_time() - start;
    ASSERT_EQ(file(), new_file);

    std::mt19937 random(12345);
    int was_old = 0, was_new = 0, between = 0;
    for (int run = 0; run < 40; run++) {
        SCOPED_TRACE(run);
        // Killed at the first change of the file, or at some moment of the
        // rewrite.
        start_until_change();
        if (run % 4)
            g_usleep(gulong(random() % guint64(rewrite_usec + 1)));
        kill(score_writer_pid(), SIGKILL);
        const gint status = score_writer_stop();
        const Entries seen = read_entries(path_);
        EXPECT_TRUE(old_or_new(seen, old_entries, new_entries));
        (seen == old_entries ? was_old : seen == new_entries ? was_new : between)++;
        if (WIFEXITED(status) && file() != new_file)
            ADD_FAILURE() << "the writer ended by itself, the file not rewritten";
    }
    printf("a rewrite takes %lld us; killed writers left the old entries %d times, the new %d, "
           "some of both %d\n", (long long)rewrite_usec, was_old, was_new, between);
}

TEST_F(RewriteTest, ABatchWithoutRoomOnTheFileSystemLeavesTheFileAsItWas)
{
    // A small file system of its own, which only root can mount.
    const std::string mnt = dir_.file("fs");
    ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
    if (geteuid() != 0 || mount("quorb-test", mnt.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "no tmpfs of its own (needs root): the full disk is not tested";
    struct Unmount {
        const std::string &dir;
        ~Unmount() { umount2(dir.c_str(), MNT_DETACH); }
    } unmount{mnt};
    const std::string score = mnt + "/scores", filler = mnt + "/filler";
    std::string old_file, new_file;
    for (int i = 0; i < 300; i++) {
        const std::string line = "Player" + std::to_string(i) + "\t" + std::to_string(i)
                               + "\tMon Jan 08 10:00 2024\t1009070305\n";
        old_file += line;
        new_file += line;
    }
    new_file = "New\t999\tTue Jan 09 10:00 2024\t1009070305\n" + new_file;
    ASSERT_TRUE(write_file(score, old_file));
    // Fill what is left, then give back a little less than the rewrite needs.
    {
        const int fd = open(filler.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'f');
        while (write(fd, block.data(), block.size()) > 0) {
        }
        struct stat st;
        fstat(fd, &st);
        auto pages = [](guint64 bytes) { return off_t((bytes + 4095) / 4096); };
        const off_t give_back =
            pages(score_file_space_needed(old_file.size(), new_file.size())) - pages(old_file.size()) - 1;
        ASSERT_GT(give_back, 0);
        EXPECT_EQ(ftruncate(fd, st.st_size - give_back * 4096), 0);
        close(fd);
    }
    const std::string batch = as_batch(new_file);
    auto file_a_batch = [&] {
        const int fd = score_writer_start_with_path(score.c_str());
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, batch.data(), batch.size()), ssize_t(batch.size()));
        const gint status = score_writer_stop();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    };
    file_a_batch();
    EXPECT_EQ(file_contents(score), old_file);
    // With the room it needs, the same batch is written whole.
    unlink(filler.c_str());
    file_a_batch();
    EXPECT_EQ(file_contents(score), new_file);
}

} // namespace
