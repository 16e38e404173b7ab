// The settings file rewritten in place (where a rename would split it from
// its other names) when a step fails, and bounded reads that meet read
// errors: the message names the failed step and its reason, and the old
// content is what the file holds afterwards.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "child_process.h"
#include "fault_shim.h"
#include "fileio.h"
#include "game.h"
#include "prefs.h"
#include "resources.h"
#include "save_text.h"
#include "savegame.h"
#include "scores.h"
#include "tempdir.h"

namespace {

// Saves the preferences over a file that has two names. SetUp learns what a good save writes, a
// test puts its failure into arm_, and save_over() runs the save and checks that both names still
// lead to the same file.
class InPlaceRewriteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp_.ok());
        rules_set(9, 9, 7, 3, 5);
        pref_set_theme_name("Big");
        // What a save writes, as a fresh file shows it.
        const std::string fresh = tmp_.file("fresh");
        GStr err(save_preferences_to(fresh.c_str()));
        ASSERT_EQ(err, nullptr) << err.get();
        new_content_ = file_contents(fresh);
        // The tests need an old content of two bytes, "x\n", to be shorter than the new one.
        ASSERT_GT(new_content_.size(), 2u);
        unlink(fresh.c_str());
    }
    // An ASSERT can leave a test early, and a failure still armed would then hit the next test.
    void TearDown() override { fault_clear(); }

    // Saves over an rc file holding old that has a second name; the
    // message, or "" when the save succeeded.
    std::string save_over(const std::string &old)
    {
        // Both names go first: link() fails when its target exists, and a loop calls this once for
        // each case.
        unlink(rc_.c_str());
        unlink(other_.c_str());
        EXPECT_TRUE(write_file(rc_, old));
        EXPECT_EQ(link(rc_.c_str(), other_.c_str()), 0);
        struct stat before;
        EXPECT_EQ(stat(rc_.c_str(), &before), 0);
        // Armed only now, so that the set-up above uses up none of the skip or times; cleared
        // right after the save, so that the checks read through plain calls.
        arm_();
        GStr err(save_preferences_to(rc_.c_str()));
        fault_clear();
        struct stat after;
        EXPECT_EQ(stat(rc_.c_str(), &after), 0);
        // A rename over the path would give it another inode and leave the second name with the
        // old content.
        EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
        EXPECT_EQ(file_contents(other_), file_contents(rc_)) << "the names part";
        return err ? err.get() : "";
    }

    // tmp_ has to stay declared before rc_ and other_, whose initialisers call it.
    TempDir tmp_{"quorb-inplace-XXXXXX"};
    const std::string rc_ = tmp_.file(".quorbrc"), other_ = tmp_.file("second-name");
    std::string new_content_;
    std::function<void()> arm_ = [] {};
};

TEST_F(InPlaceRewriteTest, NewContentOfAnyLengthTakesTheFileWhole)
{
    // The old content of equal length differs in its bytes, so a save that wrote nothing would
    // show. The longer one starts with the new content, so only a missing cut to length would
    // leave its 301 extra bytes.
    const std::string shorter = "x\n", same(new_content_.size(), 'y'),
                      longer = new_content_ + std::string(300, '#') + "\n";
    for (const std::string &old : {std::string(), shorter, same, longer}) {
        SCOPED_TRACE(old.size());
        EXPECT_EQ(save_over(old), "");
        EXPECT_EQ(file_contents(rc_), new_content_);
    }
}

TEST_F(InPlaceRewriteTest, AFailedStepIsNamedWithItsReasonAndTheOldContentStays)
{
    const std::string short_old = "show_hints=no\n", long_old = "show_hints=no\n" + std::string(400, '#') + "\n";
    struct Case {
        const char *what;
        FaultCall call;
        int err;
        int skip;
        bool short_transfers;
        // Only a reference, so the strings must outlive the table.
        const std::string &old;
        const char *step; // NULL: saved
    };
    // With short transfers and skip 1, the first write puts down all but the last byte and the
    // second fails, so the old content has already been overwritten and must be put back. The
    // failure strikes once, which lets the writes that restore it through. The last row has err 0:
    // nothing fails, the writes only come in parts.
    const Case cases[] = {
        {"no room for the longer content", FAULT_POSIX_FALLOCATE, ENOSPC, 0, false, short_old,
         "making room for the new content"},
        {"a file system that cannot promise room", FAULT_POSIX_FALLOCATE, EOPNOTSUPP, 0, false, short_old, NULL},
        {"a write cut short by a full disk", FAULT_WRITE, ENOSPC, 1, true, short_old, "writing"},
        {"a write over a longer file cut short", FAULT_WRITE, EIO, 1, true, long_old, "writing"},
        {"the cut to the new length", FAULT_FTRUNCATE, EIO, 0, false, long_old,
         "cutting the file to its new length"},
        {"the flush", FAULT_FSYNC, EIO, 0, false, short_old, "flushing to disk"},
        {"parts of a write in turn", FAULT_WRITE, 0, 0, true, long_old, NULL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The lambda holds c by reference, which is enough because save_over() calls it within the
        // same turn of the loop.
        arm_ = [&] {
            fault_arm(c.call, c.err, c.skip, 1);
            fault_short_transfers(c.short_transfers);
        };
        const std::string message = save_over(c.old);
        if (!c.step) {
            EXPECT_EQ(message, "");
            EXPECT_EQ(file_contents(rc_), new_content_);
            continue;
        }
        EXPECT_EQ(message, "Can't write to " + rc_ + ": " + g_strerror(c.err) + " (" + c.step + ")");
        EXPECT_EQ(file_contents(rc_), c.old);
    }
}

// Reads of a file of 20000 bytes: the first read takes 16384 of them.
TEST(ReadBoundedTest, AReadErrorIsReportedOnceAndAnInterruptionIsNot)
{
    TempDir tmp("quorb-read-XXXXXX");
    ASSERT_TRUE(tmp.ok());
    const std::string content(20000, 'r');
    ASSERT_TRUE(write_file(tmp.file("f"), content));
    struct Case {
        const char *what;
        int err;
        int skip;
        int times;
        bool leftover_eintr;
        gsize got;
        int reported;
        int most_reads;
    };
    // Reads expected at most: an error after the first part takes 2 (16384 bytes, error); the
    // interrupted read takes 4 (16384, EINTR, 3616, then 0 at the end); a leftover EINTR takes 3,
    // as nothing was interrupted.
    const Case cases[] = {
        {"an error after the first part", EIO, 1, -1, false, 16384, EIO, 2},
        {"an error at once", EACCES, 0, -1, false, 0, EACCES, 1},
        {"an interrupted read goes on", EINTR, 1, 1, false, 20000, 0, 4},
        {"EINTR left in errno by an earlier call", 0, 0, -1, true, 20000, 0, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Fd fd(open(tmp.file("f").c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_GE(fd.get(), 0);
        std::string out;
        // Starts at -1, so that a result never stored does not pass for the 0 of a read without
        // error.
        int err = -1;
        fault_arm(FAULT_READ, c.err, c.skip, c.times, fd.get());
        // Set after the arming and right before the read, so that no other call can change errno
        // in between. Code that took the 0 at the end of the file for an interruption would read
        // on until the shim stops it.
        if (c.leftover_eintr)
            errno = EINTR;
        // An error does not make the result false: it comes back through err, beside the bytes
        // read before it.
        EXPECT_TRUE(read_bounded(fd.get(), 1 << 20, &out, &err));
        // Taken before fault_clear(), which sets the counts to 0.
        const int reads = fault_calls(FAULT_READ);
        fault_clear();
        EXPECT_EQ(out, content.substr(0, c.got));
        EXPECT_EQ(err, c.reported);
        EXPECT_LE(reads, c.most_reads) << "the read went on after its end or its error";
    }
}

// The readers of the score table and of a save: an interrupted read goes
// on, a read error ends the read at once (a loop over it would never end),
// and a save whose file ends before its size is not taken.
TEST(ReadLoopTest, InterruptionsGoOnAndErrorsAndEarlyEndsStop)
{
    TempDir tmp("quorb-readloop-XXXXXX");
    ASSERT_TRUE(tmp.ok());
    rules_set(9, 9, 7, 3, 5);
    const std::string scores = tmp.file("scores"), save = tmp.file("2024-05-17-203015.sav");
    ASSERT_TRUE(write_file(scores, "Ann\t300\tdate\t0909070305\n"));
    ASSERT_TRUE(write_file(save, save_text("0909070305", "0000001234", std::vector<int>(84, 1))));
    // What each reader took, "" when it failed.
    const auto read_table = [&] {
        MarlScore table[MARL_SCORE_SLOTS];
        if (!read_score_from(scores.c_str(), table, NULL, NULL))
            return std::string();
        return std::string(table[0].name) + " " + std::to_string(table[0].score);
    };
    const auto read_save = [&] {
        gchar *rules = NULL;
        gint score = 0, *board = NULL, *next = NULL;
        if (!saved_game_read(save.c_str(), &rules, &score, &board, &next))
            return std::string();
        const std::string got = std::string(rules) + " " + std::to_string(score);
        g_free(rules);
        g_free(board);
        g_free(next);
        return got;
    };
    struct Case {
        const char *what;
        std::function<std::string()> reader;
        FaultCall call;
        int err;
        int times;
        bool short_transfers;
        const char *got; // NULL: only that the read ends
    };
    const Case cases[] = {
        {"scores: an interrupted read", read_table, FAULT_PREAD, EINTR, 1, false, "Ann 300"},
        {"scores: a read error each time", read_table, FAULT_PREAD, EIO, -1, false, NULL},
        {"save: an interrupted read", read_save, FAULT_READ, EINTR, 1, false, "0909070305 1234"},
        {"save: an interrupted second part", read_save, FAULT_READ, EINTR, 1, true, "0909070305 1234"},
        {"save: a read error each time", read_save, FAULT_READ, EIO, -1, false, ""},
        {"save: the end of the file before its last byte", read_save, FAULT_READ, -1, 1, true, ""},
    };
    // Each read runs in a child process with an alarm, so that a read that
    // never ends is seen as such.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int result = in_child([&] {
            alarm(20);
            fault_short_transfers(c.short_transfers);
            fault_arm(c.call, c.err, c.short_transfers ? 1 : 0, c.times);
            const std::string got = c.reader();
            if (fault_calls(c.call) >= fault_runaway)
                return 2;
            return !c.got || got == c.got ? 0 : 1;
        });
        EXPECT_EQ(result, 0) << "1: a wrong result, 2: the read went on over its error, 200: it never ended";
    }
}

// A successful call leaves errno as it was: an EINTR of an earlier call
// must not make a write that went through be done again. Each write runs in
// a child process whose files may not grow beyond 1 MB, so that a write
// done without end ends.
TEST(WriteLoopTest, AStaleInterruptionInErrnoRepeatsNoWrite)
{
    TempDir tmp("quorb-writeloop-XXXXXX");
    ASSERT_TRUE(tmp.ok());
    const std::string path = tmp.file("f"), content(5000, 'w');
    for (const bool in_parts : {false, true}) {
        SCOPED_TRACE(in_parts);
        const int result = in_child([&] {
            const struct rlimit bound = {1 << 20, 1 << 20};
            Fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
            if (fd.get() < 0 || setrlimit(RLIMIT_FSIZE, &bound) != 0)
                return 100;
            fault_short_transfers(in_parts);
            errno = EINTR;
            return write_all(fd.get(), content.data(), content.size()) ? 0 : 1;
        });
        EXPECT_EQ(result, 0) << "1: the write failed, 200: it went on without end";
        EXPECT_EQ(file_contents(path), content);
    }
}

// A save that fails says why in errno, for the message the player sees, and
// leaves no file behind.
TEST(SaveFailureTest, TheReasonIsLeftInErrno)
{
    TempDir tmp("quorb-failedsave-XXXXXX");
    ASSERT_TRUE(tmp.ok());
    rules_set(9, 9, 7, 3, 5);
    const std::vector<gint> board(81, 1), next(3, 2);
    struct Case {
        FaultCall call;
        int err;
    };
    for (const Case &c : {Case{FAULT_WRITE, ENOSPC}, Case{FAULT_FSYNC, EIO}}) {
        SCOPED_TRACE(g_strerror(c.err));
        fault_arm(c.call, c.err);
        GStr failed(saved_game_write_in(tmp.path().c_str(), "0909070305", 12, board.data(), next.data(), NULL));
        const int err = errno;
        fault_clear();
        EXPECT_NE(failed, nullptr);
        EXPECT_EQ(err, c.err);
        MarlSavedGame *list = NULL;
        EXPECT_EQ(saved_games_list_in(tmp.path().c_str(), &list), 0);
        saved_games_list_free(list, 0);
    }
}

// Where no temporary file can be made beside the target, an existing file
// takes its content in place, and the step named is the one that failed:
// the temporary file's, or the in-place rewrite's unless that could not even
// open the file; a permission that cannot be set is named as such.
TEST(ReplaceFileTest, TheStepThatFailedIsNamed)
{
    if (!refusing_calls_works())
        GTEST_SKIP() << "no seccomp filter can be installed here to refuse the calls";
    TempDir tmp("quorb-replace-XXXXXX");
    ASSERT_TRUE(tmp.ok());
    const std::string old = "old content\n", fresh = "new content, longer than the old\n";
    const std::string nowhere = tmp.file("missing-dir") + "/.t.XXXXXX", beside = tmp.file(".t.XXXXXX");
    // A running program cannot be opened for writing (ETXTBSY), whoever
    // asks: the test's own, which nothing here writes to.
    GStr self(g_file_read_link("/proc/self/exe", NULL));
    ASSERT_TRUE(self);
    struct Case {
        const char *what;
        std::string target; // "": a file in the test's directory, holding old
        const std::string &tmp_template;
        std::function<bool()> arrange; // in the process that writes
        int err;
        FileStep step;
        const std::string &after; // what the file in the directory holds
    };
    const auto none = [] { return true; };
    const Case cases[] = {
        {"no temporary file for a new file", tmp.file("new"), nowhere, none, ENOENT, FILE_STEP_MAKING_TEMPORARY, old},
        {"no temporary file: the file takes its content in place", "", nowhere, none, 0, FILE_STEP_NONE, fresh},
        {"no temporary file and the rewrite in place fails", "", nowhere,
         [] {
             fault_arm(FAULT_WRITE, ENOSPC);
             return true;
         },
         ENOSPC, FILE_STEP_WRITING, old},
        {"no temporary file and the file cannot be opened", self.get(), nowhere, none, ENOENT,
         FILE_STEP_MAKING_TEMPORARY, old},
        {"permissions that cannot be set", "", beside, [] { return refuse_calls({__NR_fchmod}, EPERM); }, EPERM,
         FILE_STEP_SETTING_PERMISSIONS, old},
    };
    const std::string file = tmp.file("file");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(write_file(file, old));
        const std::string target = c.target.empty() ? file : c.target;
        // The result and the step, as the writing process gives them.
        const int result = in_child([&] {
            if (!c.arrange())
                return 100;
            FileStep step = FILE_STEP_PUTTING_IN_PLACE;
            const int err = replace_file(c.tmp_template.c_str(), target.c_str(), fresh.data(), fresh.size(), 0600, 0644,
                                         &step);
            return err == c.err && step == c.step ? 0 : 1;
        });
        EXPECT_EQ(result, 0) << "another error or step";
        EXPECT_EQ(file_contents(file), c.after);
        EXPECT_FALSE(g_file_test(tmp.file("new").c_str(), G_FILE_TEST_EXISTS));
        GDir *d = g_dir_open(tmp.path().c_str(), 0, NULL);
        ASSERT_NE(d, nullptr);
        int entries = 0;
        while (g_dir_read_name(d))
            entries++;
        g_dir_close(d);
        EXPECT_EQ(entries, 1) << "a temporary file was left";
    }
}

// An rc file that cannot be read is named with the reason on standard
// error, and the settings stay the defaults.
TEST(RcReadTest, AReadErrorIsNamedWithItsReason)
{
    TempDir tmp("quorb-rcread-XXXXXX");
    ASSERT_TRUE(tmp.ok());
    const std::string rc = tmp.file(".quorbrc"), said = tmp.file("stderr");
    ASSERT_TRUE(write_file(rc, "theme_name=Small\n"));
    pref_set_theme_name(pref_get_default_theme_name());
    fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    Fd capture(open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_GE(capture.get(), 0);
    dup2(capture.get(), STDERR_FILENO);
    fault_arm(FAULT_READ, EIO, 0, -1);
    load_preferences_from(rc.c_str());
    fault_clear();
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    EXPECT_EQ(file_contents(said), "quorb: " + rc + ": " + g_strerror(EIO) + "; using the default settings\n");
    EXPECT_STREQ(pref_get_theme_name(), pref_get_default_theme_name());
}

} // namespace

