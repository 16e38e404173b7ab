// The score file's rewrite stopped at every point, cut by a modelled power
// failure at every point, the writer killed in the middle of it, and a
// rewrite on a file system without room for it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "child_process.h"
#include "game.h"
#include "score_writer_fixture.h"
#include "scores.h"
#include "scorewriter.h"
#include "scorewriter_child.h"
#include "tempdir.h"

namespace {

using Entries = std::map<std::string, int>; // entry line -> how often

// Lines as the game would send them, one record a line.
std::string as_batch(const std::string &content)
{
    std::string batch;
    for (gsize pos = 0; pos < content.size();) {
        const gsize end = content.find('\n', pos) + 1;
        batch += score_record(content.substr(pos, end - pos));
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
        score_file_set_test_hooks(NULL, -1);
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
        gchar *rules = rules_get_as_str();
        for (const MarlScore &e : table) {
            if (!e.name[0])
                continue;
            gchar *line = score_line(e.name, e.score, e.date, rules);
            entries[line]++;
            g_free(line);
        }
        g_free(rules);
        for (gint i = 0; i < count; i++) {
            gchar *line = score_line(others[i].name, others[i].score, others[i].date, others[i].rules);
            entries[line]++;
            g_free(line);
        }
        free_other_scores(others, count);
        return entries;
    }
    // Written plainly, without the syncs of write_file: the power-cut test
    // reads many images.
    Entries entries_of(const std::string &content)
    {
        const std::string path = dir_.file("content");
        FILE *f = fopen(path.c_str(), "w");
        EXPECT_TRUE(f && fwrite(content.data(), 1, content.size(), f) == content.size());
        if (f)
            fclose(f);
        return read_entries(path);
    }

    // What may be read while a rewrite from old to new is under way, or
    // after it was cut short: every entry of the old or of the new content,
    // as many times as that content holds it, and no entry more often than
    // the content that holds it most; nothing that is in neither. And the
    // next rewrite, which merges the file with a batch, writes what was seen.
    testing::AssertionResult old_or_new(const std::string &image, const Entries &old,
                                        const Entries &now)
    {
        const Entries seen = entries_of(image);
        auto times = [](const Entries &in, const std::string &line) { return in.count(line) ? in.at(line) : 0; };
        for (const auto &[line, n] : seen) {
            if (!old.count(line) && !now.count(line))
                return testing::AssertionFailure() << "invented: " << line;
            if (n > std::max(times(old, line), times(now, line)))
                return testing::AssertionFailure() << "read " << n << " times: " << line;
        }
        auto all_of = [&](const Entries &want) {
            for (const auto &[line, n] : want)
                if (times(seen, line) < n)
                    return false;
            return true;
        };
        if (!all_of(old) && !all_of(now))
            return testing::AssertionFailure() << "entries of both the old and the new content are missing";
        const Entries next = entries_of(score_file_merge(image, std::string()));
        for (const auto &[line, n] : seen)
            if (times(next, line) != n)
                return testing::AssertionFailure() << "the next rewrite holds " << times(next, line) << " times, not "
                                                   << n << ": " << line;
        if (next.size() != seen.size())
            return testing::AssertionFailure() << "the next rewrite changed the entries";
        return testing::AssertionSuccess();
    }

    TempDir dir_{"quorb-rewrite-XXXXXX"};
    const std::string path_ = dir_.file("scores");
};

// An old file with the forms the reader accepts and lines it skips, and new
// contents that keep some entries, drop some, add some, reorder them, and
// have names that are not UTF-8.
const std::string old_content =
    "Ann\t300\tMon Jan 08 10:00 2024\t1009070305\n"
    "Bob\t200\tMon Jan 08 10:01 2024\t1009070305\n"
    "Cy\t100\tMon Jan 08 10:02 2024\t1009070305\n"
    "Old form\t50\tSun Jan 07 09:00 2024\n"
    "Eight\t40\tSun Jan 07 09:30 2024\t12\t12\t7\t3\t5\n"
    "Pad\t0040\tSun Jan 07 09:30 2024\t1212070305\n"
    "<none>\t99\tdate\t1009070305\n"
    "not an entry\n"
    "Jos\xe9\t8\tTue Jan 09 11:00 2024\t1111070305\n"
    "Di\t7\tTue Jan 09 11:00 2024\t1111070305\n"
    "Di\t7\tTue Jan 09 11:00 2024\t1111070305";

struct Contents {
    const char *what;
    std::string now;
};

// The old file as it is, its unterminated last line also unique, and every
// line terminated.
std::vector<Contents> old_contents()
{
    return {
        {"old ends unterminated, a copy before", old_content},
        {"old ends unterminated", old_content + "\nZed\t3\tTue Jan 09 11:00 2024\t1111070305"},
        {"old ends with a line feed", old_content + "\n"},
        // What a power cut leaves after the line feed of an unterminated
        // last line was appended: the new size kept, the byte not.
        {"old ends in one NUL", old_content + std::string(1, '\0')},
    };
}

std::vector<Contents> new_contents()
{
    return {
        {"longer", "New\t400\tWed Jan 10 12:00 2024\t1009070305\n"
                   "Ann\t300\tMon Jan 08 10:00 2024\t1009070305\n"
                   "Bob\t200\tMon Jan 08 10:01 2024\t1009070305\n"
                   "Di\t7\tTue Jan 09 11:00 2024\t1111070305\n"
                   "Old form\t50\tSun Jan 07 09:00 2024\t0909070305\n"
                   "Eight\t40\tSun Jan 07 09:30 2024\t1212070305\n"
                   "Pad\t40\tSun Jan 07 09:30 2024\t1212070305\n"
                   "not an entry\n"
                   "Eve\t1\tWed Jan 10 12:30 2024\t1313070305\n"
                   + std::string(300, 'x') + "\n"},
        {"shorter", "Bob\t200\tMon Jan 08 10:01 2024\t1009070305\n"},
        // Two games filed the same name, score and minute: two results.
        {"two results alike", "Twin\t250\tMon Jan 08 10:03 2024\t1009070305\n"
                              "Twin\t250\tMon Jan 08 10:03 2024\t1009070305\n"
                              "Ann\t300\tMon Jan 08 10:00 2024\t1009070305\n"
                              "Di\t7\tTue Jan 09 11:00 2024\t1111070305\n"
                              "Di\t7\tTue Jan 09 11:00 2024\t1111070305\n"},
        {"reordered", "Di\t7\tTue Jan 09 11:00 2024\t1111070305\n"
                      "Pad\t40\tSun Jan 07 09:30 2024\t1212070305\n"
                      "Cy\t100\tMon Jan 08 10:02 2024\t1009070305\n"
                      "Jos\xe9\t8\tTue Jan 09 11:00 2024\t1111070305\n"
                      "Bob\t200\tMon Jan 08 10:01 2024\t1009070305\n"
                      "Ann\t300\tMon Jan 08 10:00 2024\t1009070305\n"},
        {"not UTF-8", "\xff\xfe\t9\t\xe9t\xe9\t1009070305\n"
                      "Jos\xe9\t8\tTue Jan 09 11:00 2024\t1111070305\n"
                      "Z\xc3\t1\td\t1111070305\n"},
        {"empty", ""},
    };
}

// Many entries of many rules sets, and a new content that drops and adds
// some and spans many pages.
void big_contents(std::string *old_file, std::string *new_file)
{
    for (int i = 0; i < 2000; i++) {
        char line[128];
        g_snprintf(line, sizeof line, "Player%d\t%d\tMon Jan 08 10:00 2024\t%02d%02d070305\n", i,
                   1000 - i % 5, 10 + i / 5 % 80, 10 + i / 400);
        *old_file += line;
        if (i % 7 != 0)
            *new_file += line;
        if (i % 5 == 0) {
            g_snprintf(line, sizeof line, "New%d\t%d\tTue Jan 09 10:00 2024\t%02d%02d070305\n", i,
                       2000 + i, 10 + i / 5 % 80, 30 + i / 400);
            *new_file = line + *new_file;
        }
    }
}

// The steps a rewrite from old to now takes, done on the file at path.
std::vector<ScoreFileOp> record_rewrite(const std::string &path, const std::string &old,
                                        const std::string &now)
{
    std::vector<ScoreFileOp> ops;
    EXPECT_TRUE(write_file(path, old));
    const int fd = open(path.c_str(), O_RDWR);
    EXPECT_GE(fd, 0);
    score_file_set_test_hooks(&ops, -1);
    EXPECT_TRUE(score_file_replace(fd, now));
    score_file_set_test_hooks(NULL, -1);
    close(fd);
    EXPECT_EQ(file_contents(path), now);
    return ops;
}

// A power cut after the first cut steps of ops, applied to a file holding
// old: what the last sync made durable stays; of every page written since,
// the old or the new content (random's choice); the size is the durable
// one or the latest.
std::string after_power_cut(const std::string &old, const std::vector<ScoreFileOp> &ops, gsize cut,
                            gsize page, std::mt19937 &random)
{
    std::string durable = old, latest = old;
    std::set<gsize> pages;
    for (gsize i = 0; i < cut; i++) {
        const ScoreFileOp &op = ops[i];
        switch (op.kind) {
        case SCORE_OP_WRITE:
            if (latest.size() < op.offset + op.bytes.size())
                latest.resize(op.offset + op.bytes.size(), '\0');
            latest.replace(op.offset, op.bytes.size(), op.bytes);
            for (gsize p = op.offset / page; p * page < op.offset + op.bytes.size(); p++)
                pages.insert(p);
            break;
        case SCORE_OP_ALLOCATE:
            if (latest.size() < op.offset)
                latest.resize(op.offset, '\0');
            break;
        case SCORE_OP_TRUNCATE:
            latest.resize(op.offset);
            break;
        case SCORE_OP_SYNC:
            durable = latest;
            pages.clear();
            break;
        }
    }
    std::string image = durable;
    image.resize(random() % 2 ? durable.size() : latest.size(), '\0');
    for (gsize p : pages)
        if (random() % 2)
            for (gsize i = p * page; i < (p + 1) * page && i < image.size(); i++)
                image[i] = i < latest.size() ? latest[i] : '\0';
    return image;
}

TEST_F(RewriteTest, ARewriteStoppedAfterAnyStepLeavesTheOldOrTheNewEntries)
{
    for (const Contents &o : old_contents())
    for (const Contents &c : new_contents()) {
        SCOPED_TRACE(std::string(o.what) + ", new " + c.what);
        const Entries old_entries = entries_of(o.now), new_entries = entries_of(c.now);
        gint64 steps = 0;
        for (;; steps++) {
            set_file(o.now);
            const int fd = open(path_.c_str(), O_RDWR);
            ASSERT_GE(fd, 0);
            score_file_set_test_hooks(NULL, steps);
            const gboolean done = score_file_replace(fd, c.now);
            score_file_set_test_hooks(NULL, -1);
            close(fd);
            EXPECT_TRUE(old_or_new(file(), old_entries, new_entries)) << "after " << steps;
            if (done)
                break;
            ASSERT_LT(steps, 100);
        }
        EXPECT_EQ(file(), c.now);
        EXPECT_GE(steps, 8); // the reservation and four phases, each with its sync
    }
}

TEST_F(RewriteTest, APowerCutAtAnyStepLeavesTheOldOrTheNewEntries)
{
    // Pages of 4 KiB as the disk writes them, and of 7 bytes, so that the
    // small contents are torn at many places too. The outcomes are sampled.
    std::mt19937 random(4242);
    std::vector<Contents> contents = new_contents();
    std::string big_old, big_new;
    big_contents(&big_old, &big_new);
    struct Pair {
        const char *what;
        std::string old, now;
        int samples;
        std::vector<gsize> pages;
    };
    std::vector<Pair> pairs;
    for (const Contents &o : old_contents())
        for (const Contents &c : contents)
            pairs.push_back({c.what, o.now, c.now, 6, {4096, 7}});
    pairs.push_back({"many pages", big_old, big_new, 2, {4096}});
    pairs.push_back({"many pages, shorter", big_new, big_old.substr(0, 5000), 2, {4096}});
    int syncs = 0;
    for (const Pair &p : pairs) {
        SCOPED_TRACE(p.what);
        const Entries old_entries = entries_of(p.old), new_entries = entries_of(p.now);
        const std::vector<ScoreFileOp> ops = record_rewrite(path_, p.old, p.now);
        syncs = 0;
        for (const ScoreFileOp &op : ops)
            syncs += op.kind == SCORE_OP_SYNC;
        for (gsize page : p.pages)
            for (gsize cut = 0; cut <= ops.size(); cut++)
                for (int s = 0; s < p.samples; s++) {
                    const std::string image = after_power_cut(p.old, ops, cut, page, random);
                    ASSERT_TRUE(old_or_new(image, old_entries, new_entries))
                        << "page " << page << ", cut after " << cut << " of " << ops.size();
                }
    }
    // Reserved; new behind old; old blanked; new at the start; cut.
    EXPECT_EQ(syncs, 5);
}

TEST_F(RewriteTest, ReadsDuringRewritesSeeEveryEntry)
{
    // A process rewrites the file back and forth between two contents as
    // fast as it can while the game reads it, without a lock: each read
    // holds every entry of one of them, and none of any other.
    std::string a, b;
    big_contents(&a, &b);
    const Entries a_entries = entries_of(a), b_entries = entries_of(b);
    set_file(a);
    const pid_t rewriter = fork();
    ASSERT_GE(rewriter, 0);
    if (rewriter == 0) {
        alarm(60);
        for (int i = 0;; i++) {
            // With moments between rewrites, and rewrites back to back.
            const int fd = open(path_.c_str(), O_RDWR);
            if (fd < 0 || !score_file_replace(fd, i % 2 ? a : b))
                _exit(1);
            close(fd);
            if (i % 4 == 0)
                g_usleep(1000);
        }
    }
    int changed = 0;
    std::string last;
    for (int read = 0; read < 150; read++) {
        const Entries seen = read_entries(path_);
        auto missing_of = [&](const Entries &want) {
            int m = 0;
            for (const auto &[line, n] : want)
                m += !seen.count(line);
            return m;
        };
        int invented = 0;
        for (const auto &[line, n] : seen)
            invented += !a_entries.count(line) && !b_entries.count(line);
        const int missing_a = missing_of(a_entries), missing_b = missing_of(b_entries);
        EXPECT_TRUE(missing_a == 0 || missing_b == 0)
            << "read " << read << ": " << missing_a << " and " << missing_b << " missing";
        EXPECT_EQ(invented, 0) << "read " << read;
        changed += missing_a != 0;
        if (HasFailure())
            break;
    }
    EXPECT_TRUE(signal_child(rewriter, SIGKILL));
    wait_child(rewriter, NULL, 0);
    printf("%d of 150 reads found the second content whole\n", changed);
}

TEST_F(RewriteTest, AWriterKilledDuringARewriteLeavesTheOldOrTheNewEntries)
{
    // Big enough that a rewrite takes a while: 400 rules sets of five, and
    // a batch of a new rules set.
    std::string old_file, ignored;
    big_contents(&old_file, &ignored);
    const std::string new_lines = "New\t500\tTue Jan 09 10:00 2024\t2020202020\n";
    const std::string new_file = score_file_merge(old_file, new_lines);
    ASSERT_EQ(new_file.size(), old_file.size() + new_lines.size());
    const Entries old_entries = entries_of(old_file), new_entries = entries_of(new_file);
    const std::string batch = as_batch(new_lines);
    // Starts a writer on the old file, sends the batch and returns at the
    // first change of the file.
    auto start_until_change = [&] {
        score_writer_stop();
        set_file(old_file);
        ASSERT_TRUE(write_file(path_ + ".lock", ""));
        struct stat before, st;
        ASSERT_EQ(stat(path_.c_str(), &before), 0);
        const int fd = score_writer_start_with_path(path_.c_str());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(is_own_child(score_writer_pid())) << score_writer_pid();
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
        ASSERT_TRUE(signal_child(score_writer_pid(), SIGKILL));
        const gint status = score_writer_stop();
        const std::string image = file();
        EXPECT_TRUE(old_or_new(image, old_entries, new_entries));
        const Entries seen = entries_of(image);
        (seen == old_entries ? was_old : seen == new_entries ? was_new : between)++;
        if (WIFEXITED(status) && file() != new_file)
            ADD_FAILURE() << "the writer ended by itself, the file not rewritten";
    }
    printf("a rewrite takes %lld us; killed writers left the old entries %d times, the new %d, "
           "some of both %d\n", (long long)rewrite_usec, was_old, was_new, between);
}

TEST_F(RewriteTest, AWriterKilledAtAnyStepIsReportedAsTheFileHoldsTheResult)
{
    // The game files a result; its writer is killed before one step or
    // another of the rewrite. What the game reads afterwards holds the old
    // or the new entries, each once, and it reported the result filed
    // exactly when the file holds it.
    int filed_by_a_killed_writer = 0;
    for (const Contents &o : old_contents()) {
        SCOPED_TRACE(o.what);
        const MarlScore result = {"New", 500, "Wed Jan 10 12:00 2024"};
        gchar *result_line = score_line(result.name, result.score, result.date, "2020202020");
        const Entries old_entries = entries_of(o.now),
                      new_entries = entries_of(score_file_merge(o.now, result_line));
        for (gint64 step = 0;; step++) {
            SCOPED_TRACE(step);
            ASSERT_LT(step, 100);
            set_file(o.now);
            ASSERT_TRUE(write_file(path_ + ".lock", ""));
            score_writer_set_death_step(step);
            ASSERT_GE(score_writer_start_with_path(path_.c_str()), 0);
            score_writer_set_death_step(-1);
            MarlScore table[MARL_SCORE_SLOTS];
            ASSERT_TRUE(read_score_from(path_.c_str(), table, NULL, NULL));
            insert_score(table, result);
            const gboolean reported = write_score(table, NULL, 0);
            const gint status = score_writer_stop();
            const Entries seen = entries_of(file());
            EXPECT_TRUE(old_or_new(file(), old_entries, new_entries));
            EXPECT_EQ(reported, seen.count(result_line) == 1);
            if (!WIFSIGNALED(status))
                break;
            filed_by_a_killed_writer += reported;
        }
        g_free(result_line);
    }
    // Killed after the new content was written, before the writer replied.
    EXPECT_GT(filed_by_a_killed_writer, 0);
}

TEST_F(RewriteTest, ABatchWithoutRoomOnTheFileSystemLeavesTheFileAsItWas)
{
    // A small file system of its own.
    const std::string mnt = dir_.file("fs");
    ASSERT_EQ(mkdir(mnt.c_str(), 0755), 0);
    std::string why_not;
    if (!mount_tmpfs(mnt, "size=256k", why_not))
        GTEST_SKIP() << "no tmpfs of its own (" << why_not << "): the full disk is not tested";
    struct Unmount {
        const std::string &dir;
        ~Unmount() { umount2(dir.c_str(), MNT_DETACH); }
    } unmount{mnt};
    const std::string score = mnt + "/scores", filler = mnt + "/filler";
    std::string old_file;
    for (int i = 0; i < 300; i++) {
        char line[128];
        g_snprintf(line, sizeof line, "Player%d\t%d\tMon Jan 08 10:00 2024\t%02d%02d070305\n", i, i,
                   10 + i % 80, 10 + i / 80);
        old_file += line;
    }
    const std::string new_line = "New\t999\tTue Jan 09 10:00 2024\t1009070305\n";
    const std::string new_file = score_file_merge(old_file, new_line);
    ASSERT_TRUE(write_file(score, old_file));
    ASSERT_TRUE(write_file(score + ".lock", ""));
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
    const std::string batch = as_batch(new_line);
    auto file_a_batch = [&] {
        const int fd = score_writer_start_with_path(score.c_str());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(is_own_child(score_writer_pid())) << score_writer_pid();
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
