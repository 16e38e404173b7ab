// The settings file rewritten in place (where a rename would split it from
// its other names) when a step fails, and bounded reads that meet read
// errors: the message names the failed step and its reason, and the old
// content is what the file holds afterwards.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "fault_shim.h"
#include "fileio.h"
#include "game.h"
#include "prefs.h"
#include "resources.h"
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

} // namespace
