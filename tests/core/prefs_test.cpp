#include <gtest/gtest.h>

#include <glib/gstdio.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "game.h"
#include "prefs.h"
#include "tempdir.h"

namespace {

class PrefsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp_.ok());
        const gchar *home = getenv("HOME");
        old_home_ = home ? g_strdup(home) : NULL;
        g_setenv("HOME", tmp_.path().c_str(), TRUE);
        rc_ = tmp_.file(".quorbrc");
        rules_set(9, 9, 7, 3, 5);
        timer_set_limit(-1);
        pref_set_show_hints(1);
        pref_set_theme_name("Big");
    }
    void TearDown() override
    {
        if (old_home_)
            g_setenv("HOME", old_home_, TRUE);
        else
            g_unsetenv("HOME");
        g_free(old_home_);
    }
    void write_rc(const std::string &text) { std::ofstream(rc_) << text; }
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

TEST_F(PrefsTest, NoFileKeepsDefaultsAndSaveWritesTheEightLines)
{
    load_preferences();
    EXPECT_EQ(pref_get_show_hints(), 1);
    EXPECT_STREQ(pref_get_theme_name(), "Big");
    EXPECT_STREQ(pref_get_default_theme_name(), "Big");
    gchar *err = save_preferences();
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(read_rc(), "show_hints=yes\ntheme_name=Big\nrules_xsize=9\nrules_ysize=9\n"
                         "rules_colors=7\nrules_next=3\nrules_destroy=5\ntime_limit=-1\n");
}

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

    write_rc("show_hints=on\ntime_limit=90\n");
    load_preferences();
    EXPECT_EQ(pref_get_show_hints(), 0);
    EXPECT_EQ(timer_get_limit(), 90);
    EXPECT_EQ(save_preferences(), nullptr);
    EXPECT_EQ(read_rc(), "show_hints=no\ntheme_name= Symbols\nrules_xsize=12\nrules_ysize=11\n"
                         "rules_colors=7\nrules_next=4\nrules_destroy=6\ntime_limit=90\n");
}

TEST_F(PrefsTest, LongLineArrivesInPieces)
{
    // 1023 characters fill the buffer; the rest of the line is read as its own line.
    write_rc("x=" + std::string(1021, 'a') + "rules_xsize=15\n");
    load_preferences();
    EXPECT_EQ(rules_get_width(), 15);
}

TEST_F(PrefsTest, ParseBool)
{
    struct Case { const char *text; gint value; };
    const Case cases[] = {{"true", 1}, {"TRUE", 1}, {"Yes", 1}, {"1", 1}, {"no", 0},
                          {"on", 0},   {"2", 0},    {" yes", 0}, {"", 0}};
    for (const Case &c : cases)
        EXPECT_EQ(pref_parse_bool(c.text), c.value) << c.text;
}

TEST_F(PrefsTest, UnwritableFileGivesTheErrorText)
{
    g_setenv("HOME", "/nonexistent-quorb-dir", TRUE);
    gchar *err = save_preferences();
    ASSERT_NE(err, nullptr);
    EXPECT_STREQ(err, "Can't write to /nonexistent-quorb-dir/.quorbrc: No such file or directory");
    g_free(err);
}

TEST_F(PrefsTest, ClampBringsHandEditedValuesIntoRange)
{
    struct Case { MarlGameRules in; gint limit; MarlGameRules out; gint limit_out; };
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
