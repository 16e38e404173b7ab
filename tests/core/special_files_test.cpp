// The files the game keeps as a player's machine may hold them: a read-only
// home, a hard-linked or special rc file, an oversized theme description,
// leftovers of killed writes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "fileio.h"
#include "game.h"
#include "prefs.h"
#include "resources.h"
#include "savegame.h"
#include "tempdir.h"
#include "themerc.h"

namespace {

struct stat stat_of(const std::string &path)
{
    struct stat st = {};
    stat(path.c_str(), &st);
    return st;
}

// Makes path look last changed seconds ago.
void age(const std::string &path, int seconds)
{
    const time_t then = time(NULL) - seconds;
    struct utimbuf t = {then, then};
    ASSERT_EQ(utime(path.c_str(), &t), 0) << path;
}

class SpecialFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp_.ok());
        rules_set(9, 9, 7, 3, 5);
        timer_set_limit(-1);
        pref_set_show_hints(1);
        pref_set_theme_name("Big");
    }
    void TearDown() override
    {
        // A test that failed midway must not leave a directory the
        // temporary directory's removal cannot enter.
        g_chmod(tmp_.path().c_str(), 0700);
        rules_set(9, 9, 7, 3, 5);
    }
    TempDir tmp_{"quorb-special-XXXXXX"};
    const std::string rc_ = tmp_.file(".quorbrc");
};

// Where the temporary file cannot be made beside the rc file, or a rename
// would split it from its other names, it is rewritten in place: saved,
// the same file (inode, mode, every link), nothing left beside it.
TEST_F(SpecialFilesTest, RcFileIsRewrittenInPlaceWhereItCannotBeReplaced)
{
    struct Case {
        const char *what;
        bool read_only_dir;
        bool hard_link;
    };
    const Case cases[] = {
        {"read-only home", true, false},
        {"hard-linked rc file", false, true},
        {"both", true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.read_only_dir && geteuid() == 0) {
            // The super-user makes files in any directory: no failure to fall back from.
            continue;
        }
        g_chmod(tmp_.path().c_str(), 0700);
        for (const std::string &name : dir_entries(tmp_.path()))
            g_unlink(tmp_.file(name).c_str());
        // A longer old file than the new content: the rewrite cuts it.
        ASSERT_TRUE(write_file(rc_, "show_hints=no\n" + std::string(400, '#') + "\n"));
        ASSERT_EQ(chmod(rc_.c_str(), 0640), 0);
        const std::string other = tmp_.file("other-name");
        if (c.hard_link) {
            ASSERT_EQ(link(rc_.c_str(), other.c_str()), 0);
        }
        const struct stat before = stat_of(rc_);
        if (c.read_only_dir) {
            ASSERT_EQ(g_chmod(tmp_.path().c_str(), 0555), 0);
        }

        rules_set_width(17);
        GStr err(save_preferences_to(rc_.c_str()));
        EXPECT_EQ(err, nullptr) << err.get();
        g_chmod(tmp_.path().c_str(), 0700);

        const std::string text = file_contents(rc_);
        EXPECT_EQ(text.substr(0, 15), "show_hints=yes\n") << text;
        EXPECT_NE(text.find("rules_xsize=17\n"), std::string::npos) << text;
        EXPECT_EQ(text.find('#'), std::string::npos) << "the old tail stays: " << text;
        const struct stat after = stat_of(rc_);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the file was replaced";
        EXPECT_EQ(after.st_mode & 07777, 0640u);
        if (c.hard_link) {
            EXPECT_EQ(file_contents(other), text);
        }
        std::vector<std::string> expected = {".quorbrc"};
        if (c.hard_link)
            expected.push_back("other-name");
        EXPECT_EQ(dir_entries(tmp_.path()), expected);
    }
}

// An rc file that neither the rename nor the rewrite can save names both
// the reason and the step; the old content stays.
TEST_F(SpecialFilesTest, UnwritableRcFileInReadOnlyHomeNamesTheStep)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "the super-user writes any file";
    ASSERT_TRUE(write_file(rc_, "show_hints=no\n"));
    ASSERT_EQ(chmod(rc_.c_str(), 0444), 0);
    ASSERT_EQ(g_chmod(tmp_.path().c_str(), 0555), 0);
    GStr err(save_preferences_to(rc_.c_str()));
    g_chmod(tmp_.path().c_str(), 0700);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(std::string(err.get()),
              "Can't write to " + rc_ + ": " + g_strerror(EACCES) + " (making the temporary file beside it)");
    EXPECT_EQ(file_contents(rc_), "show_hints=no\n");
}

// Anything but a regular file of a sensible size gives the defaults at once
// (a FIFO without a writer would block the ordinary open for ever, /dev/zero
// never ends) and one line on standard error saying why.
TEST_F(SpecialFilesTest, RcFileThatIsNoSettingsFileGivesTheDefaultsAndOneLine)
{
    struct Case {
        const char *what;
        std::string why;
    };
    const Case cases[] = {
        {"fifo", "not a regular file"},
        {"/dev/zero", "not a regular file"},
        {"directory", "not a regular file"},
        {"too large", "larger than 65536 bytes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_remove(rc_.c_str());
        const std::string what = c.what;
        if (what == "fifo")
            ASSERT_EQ(mkfifo(rc_.c_str(), 0600), 0);
        else if (what == "/dev/zero")
            ASSERT_EQ(symlink("/dev/zero", rc_.c_str()), 0);
        else if (what == "directory")
            ASSERT_EQ(g_mkdir(rc_.c_str(), 0700), 0);
        else
            ASSERT_TRUE(write_file(rc_, "rules_xsize=20\n" + std::string(64 * 1024, '\n')));
        testing::internal::CaptureStderr();
        load_preferences_from(rc_.c_str());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "quorb: " + rc_ + ": " + c.why + "; using the default settings\n");
        EXPECT_EQ(rules_get_width(), 9);
        EXPECT_EQ(pref_get_show_hints(), 1);
    }
    // At the bound, the file is read as ever.
    g_remove(rc_.c_str());
    std::string text = "rules_xsize=20\n";
    text += std::string(64 * 1024 - text.size(), '\n');
    ASSERT_TRUE(write_file(rc_, text));
    testing::internal::CaptureStderr();
    load_preferences_from(rc_.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(rules_get_width(), 20);
}

// A theme description far larger than any real one is refused before a
// byte of it is read, quietly for the preload and with a line for the load.
TEST_F(SpecialFilesTest, SparseHugeThemercIsRefusedUnread)
{
    const std::string rc = tmp_.file("themerc");
    {
        Fd fd(open(rc.c_str(), O_WRONLY | O_CREAT, 0600));
        ASSERT_GE(fd.get(), 0);
        ASSERT_EQ(ftruncate(fd.get(), off_t(2) << 30), 0) << g_strerror(errno);
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(trc_open_quiet(rc.c_str()), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    EXPECT_EQ(trc_open(rc.c_str()), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "trc_open: " + rc + " is larger than 1048576 bytes; not a theme description\n");
    // The bound itself still loads.
    ASSERT_TRUE(write_file(rc, "cell = a.png\n" + std::string((1 << 20) - 13, '#')));
    RcHandle rcs(trc_open(rc.c_str()));
    ASSERT_NE(rcs, nullptr);
    EXPECT_EQ(GStr(trc_get_str(rcs.get(), "cell")).get(), std::string("a.png"));
}

// Leftovers of killed writes go with the next save into their directory
// once they are over a minute old; a write in progress (a new one) and
// files of the player's own stay.
TEST_F(SpecialFilesTest, StaleTemporaryFilesGoWithTheNextSave)
{
    struct Entry {
        std::string name, content;
        int age_s;
        bool stays;
    };
    const std::string rc_head = "show_hints=yes\ntheme_name=Big\nrules_xs";
    const std::vector<Entry> entries = {
        {".2020-01-01-000000.sav.Ab3xYz", "0909070305000", 120, false},
        {".2020-01-01-000000.sav.Qw9eRt", "0909070305000", 5, true},
        {".quorbrc.K7pL2m", rc_head, 120, false},
        {".quorbrc.Z0aB1c", "", 120, false},
        {".quorbrc.F5gH6j", rc_head, 5, true},
        // Names a player may give to copies of their own.
        {".quorbrc.backup", rc_head, 120, true},
        {".quorbrc.Mine12", "my own notes\n", 120, true},
        {".quorbrc.orig", rc_head, 120, true},
        {".quorbrc.#K7pL2", rc_head, 120, true},
        {".quorbrc.Kabcde", rc_head, 120, false}, // the first character counts too
        {".quorbrc.Q1w2e3", "show_hints:yes\ntheme_name=Big\n", 120, true},
        {".quorbrc.R1w2e3", "show_hints=yes\ntheme_name\n", 120, true},
        {"2020-01-01-000000.sav.Ab3xYz", "0909070305000", 120, true},
    };
    for (const Entry &e : entries) {
        ASSERT_TRUE(write_file(tmp_.file(e.name), e.content));
        age(tmp_.file(e.name), e.age_s);
    }
    GStr err(save_preferences_to(rc_.c_str()));
    ASSERT_EQ(err, nullptr);
    const std::vector<gint> board(81, 0), next(3, 1);
    GStr failed(saved_game_write_in(tmp_.path().c_str(), "0909070305", 0, board.data(), next.data(), NULL));
    ASSERT_EQ(failed, nullptr);

    const std::vector<std::string> left = dir_entries(tmp_.path());
    for (const Entry &e : entries)
        EXPECT_EQ(std::count(left.begin(), left.end(), e.name), e.stays ? 1 : 0) << e.name;
}

// Only regular files are taken for leftovers: a link, a FIFO or a
// directory under a temporary's name, however old, stays.
TEST_F(SpecialFilesTest, OnlyRegularFilesAreTakenForStaleTemporaries)
{
    const std::string target = tmp_.file("target");
    ASSERT_TRUE(write_file(target, "show_hints=yes\n"));
    ASSERT_TRUE(write_file(tmp_.file(".quorbrc.Reg123"), ""));
    ASSERT_EQ(symlink(target.c_str(), tmp_.file(".quorbrc.Lnk123").c_str()), 0);
    ASSERT_EQ(mkfifo(tmp_.file(".quorbrc.Fif123").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(tmp_.file(".quorbrc.Dir123").c_str(), 0700), 0);
    for (const std::string &name : dir_entries(tmp_.path())) {
        // Each made old itself, not what it leads to.
        const struct timespec then[2] = {{time(NULL) - 600, 0}, {time(NULL) - 600, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, tmp_.file(name).c_str(), then, AT_SYMLINK_NOFOLLOW), 0) << name;
    }
    EXPECT_EQ(remove_stale_temporaries(tmp_.path().c_str(), ".quorbrc.??????", 60), 1);
    EXPECT_EQ(dir_entries(tmp_.path()),
              (std::vector<std::string>{".quorbrc.Dir123", ".quorbrc.Fif123", ".quorbrc.Lnk123", "target"}));
}

// The directory of the saves that cannot be made says why.
TEST_F(SpecialFilesTest, SaveDirectoryThatCannotBeMadeSetsErrno)
{
    const std::string file = tmp_.file("plain-file");
    ASSERT_TRUE(write_file(file, "x"));
    errno = 0;
    EXPECT_FALSE(saved_games_make_dir(file.c_str()));
    EXPECT_EQ(errno, ENOTDIR);
    errno = 0;
    EXPECT_FALSE(saved_games_make_dir((file + "/.quorb").c_str()));
    EXPECT_EQ(errno, ENOTDIR);
    if (geteuid() != 0) {
        ASSERT_EQ(g_chmod(tmp_.path().c_str(), 0555), 0);
        errno = 0;
        EXPECT_FALSE(saved_games_make_dir(tmp_.file(".quorb").c_str()));
        EXPECT_EQ(errno, EACCES);
    }
}

} // namespace
