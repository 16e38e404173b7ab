/*
 * Checks how preferences are read from, written to and clamped around a real rc file in a
 * temporary home directory. A test usually writes text to that file, calls load_preferences, which
 * puts the values into the rules, timer and preference modules, and then looks at them through the
 * getters or by saving and reading the file back. Those modules hold process-wide state, as do
 * HOME, the umask and the resource limits that some tests change, so each test has to start from
 * known values and undo what it altered. Clamping is a separate call: loading alone can leave
 * values out of range.
 */
#include <gtest/gtest.h>

#include <glib/gstdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "game.h"
#include "prefs.h"
#include "resources.h"
#include "tempdir.h"

namespace {

// What the modules hold before any test has run: their own initial values,
// which every test starts from, so that a missing file shows what the
// program starts with.
struct Initial {
    MarlGameRules rules = rules_get_all();
    gint limit = timer_get_limit();
    gint show_hints = pref_get_show_hints();
    // A std::string must not be built from NULL, so a missing name is stored as "" and
    // has_theme_name keeps the two cases apart.
    std::string theme_name = pref_get_theme_name() ? pref_get_theme_name() : "";
    bool has_theme_name = pref_get_theme_name() != NULL;
};
// Built during static initialisation, so it is filled before main starts the first test.
const Initial initial;

// Gives each test its own HOME and puts the modules back to their initial values. The modules
// outlive a test, so without this the values loaded by one would show up as defaults in the next.
class PrefsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp_.ok());
        const gchar *home = getenv("HOME");
        // Copied before HOME is changed, because g_setenv may invalidate the string getenv
        // returned. NULL records that HOME was not set at all.
        old_home_ = home ? g_strdup(home) : NULL;
        g_setenv("HOME", tmp_.path().c_str(), TRUE);
        rc_ = tmp_.file(".quorbrc");
        const MarlGameRules &r = initial.rules;
        rules_set(r.width, r.height, r.colors, r.next, r.destroy);
        timer_set_limit(initial.limit);
        pref_set_show_hints(initial.show_hints);
        // NULL is passed on as NULL rather than as "", which would be a name of its own.
        pref_set_theme_name(initial.has_theme_name ? initial.theme_name.c_str() : NULL);
    }
    void TearDown() override
    {
        // An unset HOME is unset again, not left as an empty string, which programs may treat
        // differently.
        if (old_home_)
            g_setenv("HOME", old_home_, TRUE);
        else
            g_unsetenv("HOME");
        g_free(old_home_);
    }
    // The temporary stream is destroyed at the end of the statement, so the text is flushed and
    // the file closed before a test goes on to load it. Earlier content is truncated.
    void write_rc(const std::string &text) { std::ofstream(rc_) << text; }
    // Follows links, since it opens the rc path normally. A file that can't be opened gives "", so
    // a comparison with expected text fails instead of throwing.
    std::string read_rc()
    {
        std::ifstream in(rc_);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    TempDir tmp_{"quorb-prefs-XXXXXX"};
    gchar *old_home_ = NULL;
    std::string rc_;
};

// The returned path belongs to the caller and is freed after each call. Without HOME the path is
// relative, so the file would be looked for in the current directory.
TEST_F(PrefsTest, RcPathFollowsHome)
{
    gchar *path = pref_get_rc_path();
    EXPECT_EQ(rc_, path);
    g_free(path);
    g_unsetenv("HOME");
    path = pref_get_rc_path();
    EXPECT_STREQ(path, ".quorbrc");
    g_free(path);
}

// Loading comes first to show that a missing file changes nothing; the save then has to write
// those same defaults, in this exact order.
TEST_F(PrefsTest, NoFileKeepsDefaultsAndSaveWritesTheEightLines)
{
    load_preferences();
    EXPECT_EQ(pref_get_show_hints(), 1);
    EXPECT_STREQ(pref_get_theme_name(), "Big");
    EXPECT_STREQ(pref_get_default_theme_name(), "Big");
    EXPECT_EQ(rules_get_width(), 9);
    EXPECT_EQ(rules_get_height(), 9);
    EXPECT_EQ(rules_get_colors(), 7);
    EXPECT_EQ(rules_get_next(), 3);
    EXPECT_EQ(rules_get_destroy(), 5);
    EXPECT_EQ(timer_get_limit(), -1);
    gchar *err = save_preferences();
    EXPECT_EQ(err, nullptr);
    const std::string expected = "show_hints=yes\ntheme_name=Big\nrules_xsize=9\nrules_ysize=9\n"
                                 "rules_colors=7\nrules_next=3\nrules_destroy=5\ntime_limit=-1\n";
    EXPECT_EQ(read_rc(), expected);
    // The table of keys says the same.
    gsize count = 0;
    // Joining name and default_value in table order must give the saved text byte for byte, so a
    // new key, a changed default or a different order has to be made in both places.
    const PrefKey *keys = pref_get_keys(&count);
    std::string from_table;
    for (gsize i = 0; i < count; i++)
        from_table += std::string(keys[i].name) + "=" + keys[i].default_value + "\n";
    EXPECT_EQ(from_table, expected);
}

TEST_F(PrefsTest, EveryKeyReadsBackWhatItWrites)
{
    // Values unlike every default, each key written in capitals.
    const std::map<std::string, std::string> values = {
        {"show_hints", "no"},     {"theme_name", "Small"}, {"rules_xsize", "12"}, {"rules_ysize", "10"},
        {"rules_colors", "11"},   {"rules_next", "4"},     {"rules_destroy", "6"}, {"time_limit", "90"}};
    gsize count = 0;
    const PrefKey *keys = pref_get_keys(&count);
    // Together with the lookup below, this makes a key added to the table fail here until it is
    // given a test value.
    ASSERT_EQ(count, values.size());
    std::string text, expected;
    for (gsize i = 0; i < count; i++) {
        ASSERT_TRUE(values.count(keys[i].name)) << keys[i].name;
        std::string upper = keys[i].name;
        for (char &ch : upper)
            ch = g_ascii_toupper(ch);
        // The input has the keys in capitals and the expected output has them as the table spells
        // them, so the test covers both case-blind reading and the spelling used for writing.
        text += upper + "=" + values.at(keys[i].name) + "\n";
        expected += std::string(keys[i].name) + "=" + values.at(keys[i].name) + "\n";
    }
    write_rc(text);
    load_preferences();
    EXPECT_EQ(rules_get_colors(), 11);
    EXPECT_EQ(save_preferences(), nullptr);
    EXPECT_EQ(read_rc(), expected);
}

// Each line of the input is one rule of the format. A line that is ignored leaves the value from
// SetUp, which is why rules_colors is still 7, while "soon" is not ignored: it has no digits and
// reads as 0.
TEST_F(PrefsTest, ReaderAcceptsWhatTheFormatAllows)
{
    write_rc("SHOW_HINTS=YES\n"
             "\n"
             "theme_name =Small\n"        // blank before "=": unknown key
             "Theme_Name= Symbols  \t\n"  // leading blank stays, trailing goes
             "rules_xsize=12abc\n"        // atoi stops at the letters
             "rules_ysize=7\n"
             "rules_ysize=11\n"           // later line wins
             "rules_colors=\n"            // empty value: ignored
             "=5\n"                       // empty key: ignored
             "rules_next=4=5\n"           // value is everything after the first "="
             "rules_destroy=6\n"
             "unknown=1\n"
             "time_limit=soon\n");
    load_preferences();
    EXPECT_EQ(pref_get_show_hints(), 1);
    EXPECT_STREQ(pref_get_theme_name(), " Symbols");
    EXPECT_EQ(rules_get_width(), 12);
    EXPECT_EQ(rules_get_height(), 11);
    EXPECT_EQ(rules_get_colors(), 7);
    EXPECT_EQ(rules_get_next(), 4);
    EXPECT_EQ(rules_get_destroy(), 6);
    EXPECT_EQ(timer_get_limit(), 0);

    // The second file names only two keys. The others keep what the first load gave them, so the
    // save below still writes width 12 and the theme with its leading blank.
    write_rc("show_hints=on\ntime_limit=90\n");
    load_preferences();
    EXPECT_EQ(pref_get_show_hints(), 0);
    EXPECT_EQ(timer_get_limit(), 90);
    EXPECT_EQ(save_preferences(), nullptr);
    EXPECT_EQ(read_rc(), "show_hints=no\ntheme_name= Symbols\nrules_xsize=12\nrules_ysize=11\n"
                         "rules_colors=7\nrules_next=4\nrules_destroy=6\ntime_limit=90\n");
}

// The two characters of "x=" and 1021 letters make 1023, which with the terminating null fill a
// 1024-byte buffer. The next read therefore starts exactly at "rules_xsize=15"; one letter more or
// less would split the key elsewhere and the width would not be set.
TEST_F(PrefsTest, LongLineArrivesInPieces)
{
    // 1023 characters fill the buffer; the rest of the line is read as its own line.
    write_rc("x=" + std::string(1021, 'a') + "rules_xsize=15\n");
    load_preferences();
    EXPECT_EQ(rules_get_width(), 15);
}

TEST_F(PrefsTest, ParseBool)
{
    // The word is compared whole and without regard to case. Anything unrecognised counts as 0,
    // including "on", "2" and a word with a blank before it.
    struct Case { const char *text; gint value; };
    const Case cases[] = {{"true", 1}, {"TRUE", 1}, {"Yes", 1}, {"1", 1}, {"no", 0},
                          {"on", 0},   {"2", 0},    {" yes", 0}, {"", 0}};
    for (const Case &c : cases)
        EXPECT_EQ(pref_parse_bool(c.text), c.value) << c.text;
}

TEST_F(PrefsTest, UnwritableFileGivesTheErrorText)
{
    // The directory does not exist, so the save fails at its first step, and the text in brackets
    // names that step. TearDown puts HOME back.
    g_setenv("HOME", "/nonexistent-quorb-dir", TRUE);
    gchar *err = save_preferences();
    ASSERT_NE(err, nullptr);
    EXPECT_STREQ(err, "Can't write to /nonexistent-quorb-dir/.quorbrc: No such file or directory"
                      " (making the temporary file beside it)");
    g_free(err);
}

TEST_F(PrefsTest, FailedSaveKeepsTheOldFileAndLeavesNothingBehind)
{
    const std::string good = "theme_name=Small\nrules_xsize=12\n";
    write_rc(good);
    pref_set_theme_name("Symbols");

    // A disk that fills up after a few bytes: the file size limit makes the
    // writes fail as a full disk does.
    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // Going over the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
    // write fail with EFBIG instead.
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old_limit;
    // Twenty bytes hold "show_hints=yes" and its newline (15) but not the theme line after it.
    // Only the soft limit is lowered, so the process may raise it again.
    small.rlim_cur = 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    gchar *err = save_preferences();
    // Limit and handler are restored before any ASSERT, which would leave the function early and
    // keep them in force for later tests.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(std::string(err), "Can't write to " + rc_ + ": " + g_strerror(EFBIG) + " (writing)");
    g_free(err);
    EXPECT_EQ(read_rc(), good);
    // The only entry is the rc file, so the temporary file written beside it was removed after the
    // failure.
    EXPECT_EQ(dir_entries(tmp_.path()), std::vector<std::string>{".quorbrc"});

    // The last step, the rename, failing: a directory stands where the file goes.
    g_unlink(rc_.c_str());
    // A regular file can't be renamed over a directory, so everything up to the rename succeeds
    // and EISDIR comes from that last step.
    ASSERT_EQ(g_mkdir(rc_.c_str(), 0755), 0);
    err = save_preferences();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(std::string(err), "Can't write to " + rc_ + ": " + g_strerror(EISDIR) + " (putting it in place)");
    g_free(err);
    EXPECT_EQ(dir_entries(tmp_.path()), std::vector<std::string>{".quorbrc"});
    EXPECT_TRUE(g_file_test(rc_.c_str(), G_FILE_TEST_IS_DIR));
}

TEST_F(PrefsTest, SaveReplacesTheTargetOfALinkAndKeepsItsPermissions)
{
    // As a dotfile manager leaves it: HOME/.quorbrc -> dotfiles/quorbrc.
    const std::string files = tmp_.file("dotfiles");
    ASSERT_EQ(g_mkdir(files.c_str(), 0755), 0);
    const std::string target = files + "/quorbrc";
    std::ofstream(target) << "show_hints=no\n";
    // 0600 is narrower than the 0644 a new file gets under the common umask 022, so the check
    // below can tell kept permissions from fresh ones.
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    // A relative link target is resolved from the directory of the link, here HOME, not from the
    // current directory.
    ASSERT_EQ(symlink("dotfiles/quorbrc", rc_.c_str()), 0);

    load_preferences();
    EXPECT_EQ(pref_get_show_hints(), 0);
    rules_set_width(14);
    EXPECT_EQ(save_preferences(), nullptr);

    // g_file_read_link gives NULL for a path that is not a link, which is how a save that replaced
    // the link itself would show.
    GStr link(g_file_read_link(rc_.c_str(), NULL));
    ASSERT_NE(link, nullptr) << "the link was replaced by a file";
    EXPECT_STREQ(link.get(), "dotfiles/quorbrc");
    EXPECT_NE(read_rc().find("show_hints=no\n"), std::string::npos);
    EXPECT_NE(read_rc().find("rules_xsize=14\n"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(dir_entries(files), std::vector<std::string>{"quorbrc"});

}

TEST_F(PrefsTest, ValuesKeepTheirEqualsSignsAndLinesWithoutOneAreSkipped)
{
    write_rc("theme_name=a=b=\n"
             "show_hints\n"       // a key alone
             "rules_xsize 12\n"   // no "=" at all
             "rules_ysize=11\n");
    // Set to 0, unlike the initial 1, so a bare "show_hints" line taken as yes would be noticed.
    pref_set_show_hints(0);
    load_preferences();
    EXPECT_STREQ(pref_get_theme_name(), "a=b=");
    EXPECT_EQ(pref_get_show_hints(), 0);
    EXPECT_EQ(rules_get_width(), initial.rules.width);
    EXPECT_EQ(rules_get_height(), 11) << "the lines after them still count";
    EXPECT_EQ(save_preferences(), nullptr);
    EXPECT_NE(read_rc().find("\ntheme_name=a=b=\n"), std::string::npos);
}

TEST_F(PrefsTest, NewFileGetsTheModeTheUmaskAllows)
{
    struct Case { mode_t umask; mode_t mode; };
    // Each mode is 0666 with the umask bits taken out: 0666 less 022 is 0644, and less 0777 is 0.
    const Case cases[] = {{022, 0644}, {077, 0600}, {0, 0666}, {0777, 0}};
    for (const Case &c : cases) {
        // An existing file would pass its own permissions on to the new one, so each case has to
        // start without one. This works even after mode 0, since removing a file needs rights on
        // the directory only.
        g_unlink(rc_.c_str());
        const mode_t old = umask(c.umask);
        gchar *err = save_preferences();
        // Restored at once, because the umask also applies to whatever the test framework creates.
        umask(old);
        EXPECT_EQ(err, nullptr) << err;
        g_free(err);
        struct stat st;
        ASSERT_EQ(lstat(rc_.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, c.mode) << "umask " << std::oct << c.umask;
    }
}

TEST_F(PrefsTest, LinkChainsAreFollowedAsFarAsTheSystemFollowsThem)
{
    // HOME/.quorbrc -> l1 -> l2 ... -> ln -> file. The system resolves 40
    // links in a path; the writer follows as many and no more.
    for (const gint links : {40, 41}) {
        SCOPED_TRACE(links);
        TempDir dir("quorb-links-XXXXXX");
        ASSERT_TRUE(dir.ok());
        const std::string file = dir.file("file");
        std::ofstream(file) << "show_hints=no\n";
        std::string next = file;
        // Builds the chain from its end, so each link points to one that exists already. The rc
        // link counts as well: for 40 links the loop makes l39 down to l1, for 41 it starts at
        // l40.
        for (gint i = links - 1; i >= 1; i--) {
            const std::string link = dir.file("l" + std::to_string(i));
            ASSERT_EQ(symlink(next.c_str(), link.c_str()), 0);
            next = link;
        }
        g_unlink(rc_.c_str());
        ASSERT_EQ(symlink(next.c_str(), rc_.c_str()), 0);
        rules_set_width(13);
        EXPECT_EQ(save_preferences(), nullptr);
        // The first 40 links stay links, and the rc path reads what was saved.
        struct stat st;
        ASSERT_EQ(lstat(rc_.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        // Both rounds check l1 to l39, which with the rc link are the first 40. In the round with
        // 41, l40 is the path the save writes to: it becomes a file, and the one it pointed to
        // keeps its old text.
        for (gint i = 1; i < 40 && i < links; i++) {
            ASSERT_EQ(lstat(dir.file("l" + std::to_string(i)).c_str(), &st), 0) << i;
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << i;
        }
        EXPECT_NE(read_rc().find("rules_xsize=13\n"), std::string::npos) << "the rc path does not read it";
        std::ifstream in(file);
        std::stringstream ss;
        ss << in.rdbuf();
        if (links == 40)
            EXPECT_EQ(ss.str(), read_rc()) << "the end of the chain holds it";
        else
            EXPECT_EQ(ss.str(), "show_hints=no\n") << "past the bound nothing is followed further";
        g_unlink(rc_.c_str());
    }
}

TEST_F(PrefsTest, ClampBringsHandEditedValuesIntoRange)
{
    struct Case { MarlGameRules in; gint limit; MarlGameRules out; gint limit_out; };
    // Width and height go to 4..99 and colors to 3..99. The lower bounds of next and destroy are 2
    // and 3; their upper bound is one less than the number of cells, at most 99, so 4 x 4 gives 15
    // and 5 x 4 gives 19. It follows the clamped size, not the one put in. A limit of -1 or 0
    // passes unchanged.
    const Case cases[] = {
        {{9, 9, 7, 3, 5}, -1, {9, 9, 7, 3, 5}, -1},
        {{0, -3, 0, 0, 0}, 0, {4, 4, 3, 2, 3}, 0},
        {{500, 100, 150, 120, 200}, 3601, {99, 99, 99, 99, 99}, 3600},
        {{4, 4, 7, 20, 20}, 3600, {4, 4, 7, 15, 15}, 3600},
        {{5, 4, 7, 99, 19}, 90, {5, 4, 7, 19, 19}, 90},
    };
    for (const Case &c : cases) {
        rules_set(c.in.width, c.in.height, c.in.colors, c.in.next, c.in.destroy);
        timer_set_limit(c.limit);
        pref_clamp_values();
        EXPECT_EQ(rules_get_width(), c.out.width) << c.in.width;
        EXPECT_EQ(rules_get_height(), c.out.height) << c.in.height;
        EXPECT_EQ(rules_get_colors(), c.out.colors) << c.in.colors;
        EXPECT_EQ(rules_get_next(), c.out.next) << c.in.next;
        EXPECT_EQ(rules_get_destroy(), c.out.destroy) << c.in.destroy;
        EXPECT_EQ(timer_get_limit(), c.limit_out) << c.limit;
    }
}

// Numbers too big for a gint stop at its ends when loaded. 4294967296 is 2 to the 32nd, whose low
// 32 bits are all zero, so plain truncation would give 0, a value pref_clamp_values accepts as it
// is.
TEST_F(PrefsTest, HugeNumbersFromTheFileEndUpInRange)
{
    write_rc("rules_xsize=99999999999\nrules_ysize=-99999999999\ntime_limit=4294967296\n");
    load_preferences();
    EXPECT_EQ(rules_get_width(), G_MAXINT);
    EXPECT_EQ(rules_get_height(), G_MININT);
    EXPECT_EQ(timer_get_limit(), G_MAXINT) << "not wrapped to 0, which would mean no limit";
    pref_clamp_values();
    EXPECT_EQ(rules_get_width(), 99);
    EXPECT_EQ(rules_get_height(), 4);
    EXPECT_EQ(timer_get_limit(), 3600);
}

} // namespace
