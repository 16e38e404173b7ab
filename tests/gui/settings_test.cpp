// The rules window and the Preferences window, driven through their widgets
// against the real main window.
#include <gtest/gtest.h>

#include <gdk/gdkkeysyms.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "game.h"
#include "gfx.h"
#include "gfx_turn.h"
#include "gui_support.h"
#include "mainmenu.h"
#include "mainwin.h"
#include "mainwin_play.h"
#include "play_support.h"
#include "prefs.h"
#include "prefsdialog.h"
#include "quorb_config.h"
#include "rulesdialog.h"
#include "tempdir.h"
#include "theme.h"

namespace {

// SaveFailureIsShownAfterTheWindowHasClosed puts HOME back to play_dir(), so this is the
// preferences file in the home the tests run with.
std::string rc_path() { return play_dir() + "/.quorbrc"; }

// A file that can't be opened reads as an empty string, so rc_has() then answers false instead of
// failing.
std::string read_rc()
{
    std::ifstream in(rc_path());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The newline is part of what is searched for, so "time_limit=1" is not found in a file that says
// "time_limit=120".
bool rc_has(const std::string &line) { return read_rc().find(line + "\n") != std::string::npos; }

gint spin_value(GtkWidget *spin) { return gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(spin)); }

// The button is pressed through its signal, then the events that follow are run, so a window
// closed by the button is gone on return. A missing button fails the test, but ASSERT_NE returns
// from this helper and not from the test that called it.
void click(GtkWidget *window, const char *label)
{
    GtkWidget *b = find_button(window, label);
    ASSERT_NE(b, nullptr) << label;
    gtk_button_clicked(GTK_BUTTON(b));
    pump_events();
}

class SettingsTest : public ::testing::Test {
protected:
    // Each test begins with an empty score table, no preferences file, hints on, no time limit and
    // a settled 9 by 9 game.
    void SetUp() override
    {
        play_environment();
        write_score_file({});
        // With the file gone, its presence later in a test means that the test itself caused a
        // save.
        g_unlink(rc_path().c_str());
        pref_set_show_hints(1);
        timer_set_limit(-1);
        // Read before the rules change, because reinit_board() is told how many preview images the
        // old game had.
        const gint old = gfx_get_next_image_count();
        // The order is width, height, colours, balls in the preview, line length. The same five
        // numbers are what "Classic rules" fills in.
        rules_set(9, 9, 7, 3, 5);
        reinit_board(NULL, NULL, 0, old);
        settle_board();
    }
    void TearDown() override
    {
        g_unlink(rc_path().c_str());
        leave_play_environment();
    }
};

// --- Rules window ---

class RulesWindowTest : public SettingsTest {
protected:
    // Opens the rules window; its five spin buttons in window order.
    std::vector<GtkWidget *> open()
    {
        rules_dialog();
        pump_events();
        window_ = find_window_titled("Game rules");
        EXPECT_NE(window_, nullptr);
        std::vector<GtkWidget *> spins = find_descendants(window_, GTK_TYPE_SPIN_BUTTON);
        // An ASSERT can't be used in a function that returns a value, so this only records the
        // failure. Tests that index the result must assert its size themselves first.
        EXPECT_EQ(spins.size(), 5u);
        return spins;
    }
    // GTK owns the window. The pointer is stale once OK or Cancel has closed it, which is why
    // tests look the window up by title again afterwards.
    GtkWidget *window_ = NULL;
};

TEST_F(RulesWindowTest, SpinButtonsShowTheRulesWithinTheirBounds)
{
    // A theme of 10 colours lets the colours go up to 10.
    MarlTheme *ten = make_fixture_theme(10, 10, 6, {100, 300});
    MarlTheme *kept = current_theme;
    // The theme must be in place before the rules are set and the window opened, as the upper
    // bound of the colour field is expected to come from it.
    current_theme = ten;
    rules_set(10, 8, 6, 4, 7);
    std::vector<GtkWidget *> spins = open();
    ASSERT_EQ(spins.size(), 5u);
    struct Bounds { gint lowest, highest, value; };
    // One row per field, in window order. The third is the colours: from 3 to 10, showing the 6
    // given to rules_set() above.
    const Bounds expected[] = {{4, 99, 10}, {4, 99, 8}, {3, 10, 6}, {2, 99, 4}, {3, 99, 7}};
    for (size_t i = 0; i < 5; i++) {
        GtkAdjustment *adj = gtk_spin_button_get_adjustment(GTK_SPIN_BUTTON(spins[i]));
        EXPECT_EQ(gint(adj->lower), expected[i].lowest) << i;
        EXPECT_EQ(gint(adj->upper), expected[i].highest) << i;
        EXPECT_EQ(spin_value(spins[i]), expected[i].value) << i;
    }
    // Typed values beyond the bounds are held to them.
    gtk_entry_set_text(GTK_ENTRY(spins[2]), "50");
    // Setting the entry's text leaves the spin button's value alone. The update parses the text
    // and clamps it, so 50 becomes 10 here and 2 becomes 4 below.
    gtk_spin_button_update(GTK_SPIN_BUTTON(spins[2]));
    EXPECT_EQ(spin_value(spins[2]), 10);
    gtk_entry_set_text(GTK_ENTRY(spins[0]), "2");
    gtk_spin_button_update(GTK_SPIN_BUTTON(spins[0]));
    EXPECT_EQ(spin_value(spins[0]), 4);
    close_dialogs();
    // The window is closed and the old theme put back before the fixture is freed, so that nothing
    // is left using freed pictures.
    current_theme = kept;
    theme_free(ten);
}

TEST_F(RulesWindowTest, ClassicRulesThenCancelChangesNothing)
{
    // Still the 3 of SetUp(). It must be taken before rules_set() makes it 4.
    const gint old = rules_get_next();
    // All five values differ from the classic ones, so each field has to change visibly and each
    // rule would betray an unwanted apply.
    rules_set(12, 10, 8, 4, 6);
    reinit_board(NULL, NULL, 0, old);
    std::vector<GtkWidget *> spins = open();
    ASSERT_EQ(spins.size(), 5u);
    // This button fills in the fields and leaves the window open. The rules in force are checked
    // after Cancel.
    click(window_, "Classic rules");
    const gint classic[] = {9, 9, 7, 3, 5};
    for (size_t i = 0; i < 5; i++)
        EXPECT_EQ(spin_value(spins[i]), classic[i]) << i;
    click(window_, "Cancel");
    EXPECT_EQ(find_window_titled("Game rules"), nullptr);
    EXPECT_EQ(rules_get_width(), 12);
    EXPECT_EQ(rules_get_height(), 10);
    EXPECT_EQ(rules_get_colors(), 8);
    EXPECT_EQ(rules_get_next(), 4);
    EXPECT_EQ(rules_get_destroy(), 6);
    EXPECT_FALSE(g_file_test(rc_path().c_str(), G_FILE_TEST_EXISTS)) << "Cancel saved the preferences";
}

TEST_F(RulesWindowTest, OkRestartsOnTheNewBoardAndSavesTheRules)
{
    // A score other than 0 is needed for the later check to show that the game was restarted.
    mw_set_user_score(40);
    std::vector<GtkWidget *> spins = open();
    ASSERT_EQ(spins.size(), 5u);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(spins[0]), 12);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(spins[3]), 4);
    click(window_, "OK");
    EXPECT_EQ(find_window_titled("Game rules"), nullptr);
    EXPECT_EQ(rules_get_width(), 12);
    EXPECT_EQ(rules_get_next(), 4);
    EXPECT_EQ(game_get_score(), 0);
    // The board has 12 * 9 = 108 cells and the first turn places as many balls as a line is long,
    // here 5, which leaves 103 free.
    EXPECT_EQ(game_count_free_cells(), 12 * 9 - 5) << "a new game begins";
    // The preview has to grow from 3 images to 4 along with the rule.
    EXPECT_EQ(gfx_get_next_image_count(), 4);
    GtkRequisition req;
    gtk_widget_size_request(mw_get_da(), &req);
    // The drawing area asks for 12 cells of the current theme's width, so the main window can
    // follow the wider board.
    EXPECT_EQ(req.width, 12 * theme_get_width());
    EXPECT_TRUE(rc_has("rules_xsize=12"));
    EXPECT_TRUE(rc_has("rules_next=4"));

    // OK without a change still starts afresh and rewrites the file.
    mw_set_user_score(30);
    // Without this the check below would be met by the file that the first OK wrote.
    g_unlink(rc_path().c_str());
    open();
    click(window_, "OK");
    EXPECT_EQ(game_get_score(), 0);
    EXPECT_TRUE(rc_has("rules_xsize=12"));
}

TEST_F(RulesWindowTest, FourByFourWithLinesOf99PlaysWithLinesOf15)
{
    std::vector<GtkWidget *> spins = open();
    ASSERT_EQ(spins.size(), 5u);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(spins[0]), 4);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(spins[1]), 4);
    // The field's own upper bound is 99 whatever the board size, so the value is accepted here and
    // is only lowered when OK applies the rules together.
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(spins[4]), 99);
    EXPECT_EQ(spin_value(spins[4]), 99) << "each value is within its own range";
    click(window_, "OK");
    // Four by four gives 16 cells, and the line length is brought down from 99 to 15, one less
    // than that. The first turn then fills 15 cells and leaves 1.
    EXPECT_EQ(rules_get_destroy(), 15);
    EXPECT_EQ(game_count_free_cells(), 1) << "the first turn places 15 balls";
    EXPECT_TRUE(rc_has("rules_destroy=15"));
}

TEST_F(RulesWindowTest, SaveFailureIsShownAfterTheWindowHasClosed)
{
    // Saving goes to the home directory, so a home that doesn't exist makes the write fail without
    // touching any permissions.
    g_setenv("HOME", "/nonexistent-quorb-dir", TRUE);
    // Made before OK is clicked, so that it is there to collect the text of the error message.
    DialogCloser closer;
    std::vector<GtkWidget *> spins = open();
    ASSERT_EQ(spins.size(), 5u);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(spins[0]), 10);
    click(window_, "OK");
    // Put back before the first ASSERT after the click, since a failed one leaves the test at once
    // and later tests would inherit the broken home.
    g_setenv("HOME", play_dir().c_str(), TRUE);
    ASSERT_EQ(closer.texts().size(), 1u);
    EXPECT_EQ(closer.texts()[0], "Can't write to /nonexistent-quorb-dir/.quorbrc: No such file or directory"
                                 " (making the temporary file beside it)");
    EXPECT_EQ(rules_get_width(), 10) << "the new rules stay in force";
}

TEST_F(RulesWindowTest, OkAndReturnInAFieldApplyTheColours)
{
    // OK clicked, and Return typed in the colour field (OK is the default).
    for (const bool by_return : {false, true}) {
        SCOPED_TRACE(by_return ? "Return" : "OK");
        // Both passes ask for a number other than the one in force: 7 becomes 8 with OK, then 8
        // becomes 4 with Return.
        const gint colours = by_return ? 4 : 8;
        g_unlink(rc_path().c_str());
        std::vector<GtkWidget *> spins = open();
        ASSERT_EQ(spins.size(), 5u);
        if (by_return) {
            // The key press is sent to the window, which hands it to the focused widget, so the
            // field needs the focus first.
            gtk_widget_grab_focus(spins[2]);
            // The spin button is not updated here on purpose: the typed text has to be taken over
            // by Return itself.
            gtk_entry_set_text(GTK_ENTRY(spins[2]), std::to_string(colours).c_str());
            EXPECT_TRUE(send_key_press(window_, GDK_Return));
            // A button activated by a key shows itself pressed for a moment first.
            for (gint64 until = g_get_monotonic_time() + 2 * G_USEC_PER_SEC;
                 find_window_titled("Game rules") && g_get_monotonic_time() < until;)
                pump_events(5);
        } else {
            gtk_spin_button_set_value(GTK_SPIN_BUTTON(spins[2]), colours);
            click(window_, "OK");
        }
        EXPECT_EQ(find_window_titled("Game rules"), nullptr);
        EXPECT_EQ(rules_get_colors(), colours);
        EXPECT_TRUE(rc_has("rules_colors=" + std::to_string(colours)));
        // Every ball of the new game and of the preview is of those colours.
        for (gint n = 0; n < 81; n++)
            EXPECT_LE(board_get_at_node(n), colours) << n;
        // Colours are numbered from 1, so a preview ball has a lower bound too. The board loop has
        // none because a 0 there is an empty cell.
        for (gint i = 0; i < rules_get_next(); i++) {
            EXPECT_GE(next_get(i), 1);
            EXPECT_LE(next_get(i), colours);
        }
    }
}

TEST_F(RulesWindowTest, HiScoreAfterOkIsTheBestOfTheNewRules)
{
    // A best score of other rules must not stay; an empty table shows 0.
    mw_set_user_score(70);
    struct Case { std::vector<std::string> scores; const char *text; };
    // The last field of a score line is the rules with two digits each: 1009070305 is 10 by 9, 7
    // colours, 3 in the preview, lines of 5. Only that line fits the width of 10 chosen below, so
    // 90 must be shown although 500 is higher.
    const Case cases[] = {
        {{}, "Hi-score: 0"},
        {{"p\t90\tMon Jan 01 10:00 2024\t1009070305\n", "q\t500\tMon Jan 01 10:00 2024\t0909070305\n"},
         "Hi-score: 90"},
    };
    for (const Case &c : cases) {
        write_score_file(c.scores);
        std::vector<GtkWidget *> spins = open();
        ASSERT_EQ(spins.size(), 5u);
        // In the second pass the width is 10 already. OK must read the score table again all the
        // same, as the file has changed in between.
        gtk_spin_button_set_value(GTK_SPIN_BUTTON(spins[0]), 10);
        click(window_, "OK");
        EXPECT_EQ(gtk_label_get_text(GTK_LABEL(mw_get_hi_score_label())), std::string(c.text));
        EXPECT_EQ(gtk_label_get_text(GTK_LABEL(mw_get_user_score_label())), std::string("Your score: 0"));
    }
}

// --- Preferences window ---

class PrefsWindowTest : public SettingsTest {
protected:
    // Runs once, before any SetUp() of this suite, so it has to call play_environment() itself
    // before it asks for play_dir().
    static void SetUpTestSuite()
    {
        // Real themes in the per-user theme directory: the shipped "Big" and
        // "Small", and "Few", which offers fewer colours than the rules need.
        const gchar *src = g_getenv("QUORB_TEST_SRCDIR");
        ASSERT_NE(src, nullptr) << "QUORB_TEST_SRCDIR is not set";
        play_environment();
        const std::string themes = play_dir() + "/.quorb/themes";
        ASSERT_EQ(g_mkdir_with_parents((themes + "/Few").c_str(), 0755), 0);
        for (const char *name : {"Big", "Small"}) {
            const std::string link = themes + "/" + name;
            // symlink() fails if the name is taken, so links left by an earlier run of the suite
            // in the same directory are kept.
            if (!g_file_test(link.c_str(), G_FILE_TEST_EXISTS)) {
                ASSERT_EQ(symlink((std::string(src) + "/data/themes/" + name).c_str(), link.c_str()), 0);
            }
        }
        const std::string cell = themes + "/Few/cell.png";
        if (!g_file_test(cell.c_str(), G_FILE_TEST_EXISTS)) {
            ASSERT_EQ(symlink((std::string(src) + "/data/themes/Small/cell.png").c_str(), cell.c_str()), 0);
        }
        // Five balls are fewer than the 7 colours set by SettingsTest::SetUp(), which is what
        // makes this theme fail to load. The temporary stream is closed at the end of the
        // statement, so the file is complete from here on.
        std::ofstream(themes + "/Few/themerc") << "cell = cell.png\nball.numbers = 5\n";
    }

    void SetUp() override
    {
        SettingsTest::SetUp();
        // The fixture theme stays with its owner; real themes are loaded
        // (and freed) from here on.
        current_theme = NULL;
        // The preference is set along with the loaded theme, because the window selects its row by
        // the preferred name.
        pref_set_theme_name("Big");
        ASSERT_TRUE(load_theme("Big"));
        // The board area and the preview are set up again with the new theme before the test looks
        // at them.
        init_board_area(0, TRUE);
        draw_next_balls();
        settle_board();
    }
    void TearDown() override
    {
        close_dialogs();
        // The preview images show pictures of the current theme, so they are released before it is
        // freed.
        release_preview();
        theme_free(current_theme);
        // Cleared so that the base class's TearDown() doesn't run with a pointer to the freed
        // theme.
        current_theme = NULL;
        SettingsTest::TearDown();
    }

    // The ASSERTs return from this function only, so tests wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well. The widget pointers are good until the window
    // closes, and each call fetches them anew.
    void open()
    {
        preferences_dialog(NULL, NULL);
        pump_events();
        window_ = find_window_titled("Preferences");
        ASSERT_NE(window_, nullptr);
        std::vector<GtkWidget *> checks = find_descendants(window_, GTK_TYPE_CHECK_BUTTON);
        ASSERT_EQ(checks.size(), 2u);
        // The two check buttons are told apart by their order in the window: hints first, then the
        // time limit.
        hints_ = checks[0];
        limit_ = checks[1];
        std::vector<GtkWidget *> spins = find_descendants(window_, GTK_TYPE_SPIN_BUTTON);
        ASSERT_EQ(spins.size(), 1u);
        spin_ = spins[0];
        std::vector<GtkWidget *> views = find_descendants(window_, GTK_TYPE_TREE_VIEW);
        ASSERT_EQ(views.size(), 1u);
        view_ = views[0];
    }

    // Gives the name in column 0 of the selected row, or an empty string if no row is selected.
    std::string selected_theme()
    {
        GtkTreeModel *model;
        GtkTreeIter iter;
        if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(view_)), &model, &iter))
            return "";
        gchar *name = NULL;
        gtk_tree_model_get(model, &iter, 0, &name, -1);
        std::string s = name ? name : "";
        // gtk_tree_model_get() hands out a copy of the string, which the caller must free.
        g_free(name);
        return s;
    }

    // Picks a row as a user would, by name and through the view. A name that is not listed fails
    // the test and leaves the selection as it was.
    void select_theme(const std::string &name)
    {
        GtkTreeModel *model = gtk_tree_view_get_model(GTK_TREE_VIEW(view_));
        GtkTreeIter iter;
        for (gboolean ok = gtk_tree_model_get_iter_first(model, &iter); ok; ok = gtk_tree_model_iter_next(model, &iter)) {
            gchar *row = NULL;
            gtk_tree_model_get(model, &iter, 0, &row, -1);
            // Compared before the row's string is freed. The result is kept so that there is one
            // g_free() for both outcomes.
            const bool match = name == row;
            g_free(row);
            if (match) {
                GtkTreePath *path = gtk_tree_model_get_path(model, &iter);
                // Moving the cursor to a row selects it too.
                gtk_tree_view_set_cursor(GTK_TREE_VIEW(view_), path, NULL, FALSE);
                gtk_tree_path_free(path);
                return;
            }
        }
        ADD_FAILURE() << "no theme " << name << " in the list";
    }

    GtkWidget *window_ = NULL, *hints_ = NULL, *limit_ = NULL, *spin_ = NULL, *view_ = NULL;
};

bool active(GtkWidget *toggle) { return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(toggle)); }

TEST_F(PrefsWindowTest, OpensWithTheSettingsInForce)
{
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_TRUE(active(hints_));
    EXPECT_FALSE(active(limit_));
    EXPECT_FALSE(GTK_WIDGET_SENSITIVE(spin_));
    // With no limit in force the field still offers a usable value, 60, although it is greyed out.
    EXPECT_EQ(spin_value(spin_), 60);
    EXPECT_EQ(selected_theme(), "Big");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(limit_), TRUE);
    EXPECT_TRUE(GTK_WIDGET_SENSITIVE(spin_)) << "switching the limit on makes the field usable at once";
    click(window_, "Cancel");
    EXPECT_EQ(find_window_titled("Preferences"), nullptr);
    EXPECT_EQ(timer_get_limit(), -1) << "Cancel applies nothing";
    EXPECT_FALSE(g_file_test(rc_path().c_str(), G_FILE_TEST_EXISTS));

    // The second opening has every setting the other way round, so values left from the first one
    // can't pass.
    timer_set_limit(90);
    pref_set_show_hints(0);
    pref_set_theme_name("Not installed");
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_FALSE(active(hints_));
    EXPECT_TRUE(active(limit_));
    EXPECT_TRUE(GTK_WIDGET_SENSITIVE(spin_));
    EXPECT_EQ(spin_value(spin_), 90);
    GtkTreeModel *model = gtk_tree_view_get_model(GTK_TREE_VIEW(view_));
    GtkTreeIter first;
    ASSERT_TRUE(gtk_tree_model_get_iter_first(model, &first));
    gchar *name = NULL;
    gtk_tree_model_get(model, &first, 0, &name, -1);
    EXPECT_EQ(selected_theme(), name) << "an unknown theme name selects the first row";
    g_free(name);
}

// With no theme installed anywhere the window does not open and says why.
TEST_F(PrefsWindowTest, NoThemesAnywhereIsSaidAndOpensNothing)
{
    TempDir empty_home("quorb-nothemes-XXXXXX");
    ASSERT_TRUE(empty_home.ok());
    // Kept as a string of its own, because the pointer from g_getenv() may not outlive the
    // g_setenv() that follows.
    const std::string home = g_getenv("HOME");
    g_setenv("HOME", empty_home.path().c_str(), TRUE);
    gchar **themes = theme_get_available();
    // The empty home takes away the themes of SetUpTestSuite(). What can remain are themes
    // installed system-wide, and with those the case can't be produced.
    const bool none = !themes[0];
    g_strfreev(themes);
    if (!none) {
        // GTEST_SKIP() returns from the test, so the home must be restored before it.
        g_setenv("HOME", home.c_str(), TRUE);
        GTEST_SKIP() << "themes are installed in " QUORB_THEME_DIR;
    }
    DialogCloser closer;
    preferences_dialog(NULL, NULL);
    pump_events();
    g_setenv("HOME", home.c_str(), TRUE);
    EXPECT_EQ(closer.texts(), (std::vector<std::string>{"No themes available! =(\n"}));
    EXPECT_EQ(find_window_titled("Preferences"), nullptr);
}

TEST_F(PrefsWindowTest, ApplyTheTimeLimitAndThePreview)
{
    ASSERT_NO_FATAL_FAILURE(open());
    // Only the address is compared later: a theme loaded anew would be expected to be another
    // object.
    const MarlTheme *theme = current_theme;
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(limit_), TRUE);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(spin_), 120);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(hints_), FALSE);
    click(window_, "Apply");
    EXPECT_NE(find_window_titled("Preferences"), nullptr) << "Apply keeps the window open";
    EXPECT_EQ(current_theme, theme) << "the theme in use is not loaded again";
    EXPECT_EQ(timer_get_limit(), 120);
    EXPECT_TRUE(timer_is_running());
    EXPECT_EQ(pref_get_show_hints(), 0);
    EXPECT_FALSE(GTK_WIDGET_VISIBLE(mw_get_next_balls_box()));
    EXPECT_TRUE(rc_has("time_limit=120"));
    EXPECT_TRUE(rc_has("show_hints=no"));

    // The same settings are switched back with OK, which must both apply and close.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(limit_), FALSE);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(hints_), TRUE);
    click(window_, "OK");
    EXPECT_EQ(find_window_titled("Preferences"), nullptr);
    EXPECT_EQ(timer_get_limit(), -1);
    EXPECT_TRUE(GTK_WIDGET_VISIBLE(mw_get_next_balls_box()));
    EXPECT_TRUE(rc_has("time_limit=-1"));
    EXPECT_TRUE(rc_has("show_hints=yes"));
}

TEST_F(PrefsWindowTest, ApplyingAnotherThemeRedrawsTheBoardAtItsSize)
{
    // "Big" has cells of 48 pixels and "Small" of 24, so the size tells which theme is in use.
    ASSERT_EQ(theme_get_width(), 48);
    // A ball jumping, past its first jump image.
    gint ball = 0;
    while (board_get_at_node(ball) == 0)
        ball++;
    // Cells are numbered row by row: on this board cell 13 is column 4, row 1.
    activate_cell(ball % 9, ball / 9);
    const gint64 until = g_get_monotonic_time() + 2 * G_USEC_PER_SEC;
    // Phase 0 is the first jump image. The wait ends at any later one, or after two seconds so
    // that a jump that never starts fails and doesn't hang.
    while (gfx_get_jump_phase() == 0 && g_get_monotonic_time() < until)
        pump_events(10);
    ASSERT_NE(gfx_get_jump_phase(), 0);

    ASSERT_NO_FATAL_FAILURE(open());
    select_theme("Small");
    // Looked at before the main loop runs again: the pending jump step then
    // shows the first image of the new theme and moves on.
    GtkWidget *apply = find_button(window_, "Apply");
    ASSERT_NE(apply, nullptr);
    // Pressed directly, since click() would run the main loop and let the jump move on before the
    // checks.
    gtk_button_clicked(GTK_BUTTON(apply));
    EXPECT_EQ(theme_get_width(), 24);
    EXPECT_TRUE(gfx_is_jumping()) << "the selection stays";
    EXPECT_EQ(gfx_get_jump_phase(), 0) << "the jump goes on from the new theme's first image";
    pump_events();
    EXPECT_STREQ(pref_get_theme_name(), "Small");
    EXPECT_TRUE(rc_has("theme_name=Small"));

    close_dialogs();
    settle_board();
    GtkWidget *da = mw_get_da();
    EXPECT_EQ(da->allocation.width, 9 * 24);
    EXPECT_EQ(da->allocation.height, 9 * 24);
    gint pw, ph;
    gdk_drawable_get_size(gfx_get_board_pixmap(), &pw, &ph);
    EXPECT_EQ(pw, 9 * 24);
    // Every cell shows the new theme's pictures: an empty cell its cell image.
    gint empty = 0;
    while (board_get_at_node(empty) != 0)
        empty++;
    const guchar *cell = gdk_pixbuf_get_pixels(current_theme->emptycell.pixbuf);
    const Rgb want{cell[0], cell[1], cell[2]};
    // The top left pixel of an empty cell is compared with the first pixel of the theme's cell
    // image. Cell 20, for example, is column 2, row 2 and starts at pixel (48, 48).
    EXPECT_EQ(window_pixel((empty % 9) * 24, (empty / 9) * 24), want);
    // The preview shows the new small balls, every one of them.
    ASSERT_EQ(gfx_get_next_image_count(), 3);
    for (gint i = 0; i < 3; i++) {
        // Colours count from 1 and the theme's array from 0, so colour 1 is found in balls[0].
        EXPECT_EQ(gtk_image_get_pixbuf(GTK_IMAGE(gfx_get_next_image(i))),
                  current_theme->balls[next_get(i) - 1].small.pixbuf)
            << i;
    }
}

TEST_F(PrefsWindowTest, AThemeWithTooFewColoursLeavesTheThemeInUse)
{
    DialogCloser closer;
    ASSERT_NO_FATAL_FAILURE(open());
    const MarlTheme *theme = current_theme;
    select_theme("Few");
    click(window_, "OK");
    ASSERT_FALSE(closer.texts().empty());
    // Only the last message is compared, so others may come before it.
    EXPECT_EQ(closer.texts().back(), "Failed loading theme \"Few\"!\n");
    EXPECT_EQ(current_theme, theme);
    EXPECT_STREQ(pref_get_theme_name(), "Big");
    EXPECT_TRUE(rc_has("theme_name=Big")) << "the rest of the choices are still saved";
}

TEST_F(PrefsWindowTest, MenuActionsOpenTheirWindows)
{
    // The names are easy to mix up: the action "Rules" opens "Game rules", while the window titled
    // "Rules" belongs to "RulesHelp".
    const struct { const char *action, *title; } cases[] = {
        {"Rules", "Game rules"}, {"Preferences", "Preferences"}, {"RulesHelp", "Rules"}, {"About", "About"}};
    for (const auto &c : cases) {
        GtkAction *action = gtk_action_group_get_action(menu_get_action_group(), c.action);
        ASSERT_NE(action, nullptr) << c.action;
        gtk_action_activate(action);
        pump_events();
        EXPECT_NE(find_window_titled(c.title), nullptr) << c.action;
        close_dialogs();
    }
}

TEST_F(PrefsWindowTest, TimeLimitFieldAtItsBounds)
{
    GtkWidget *label = mw_get_time_label();
    struct Case { gint limit; bool on; gint shown; };
    // 0 is no limit (the clock only runs for a positive one).
    const Case cases[] = {{0, false, 60}, {1, true, 1}, {3600, true, 3600}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.limit);
        timer_set_limit(c.limit);
        ASSERT_NO_FATAL_FAILURE(open());
        EXPECT_EQ(active(limit_), c.on);
        EXPECT_EQ(bool(GTK_WIDGET_SENSITIVE(spin_)), c.on);
        EXPECT_EQ(spin_value(spin_), c.shown);
        close_dialogs();
    }
    // What is typed is held to 1 .. 3600, and Apply puts it into force.
    // remaining: the countdown just after OK, or a second later.
    struct Typed { const char *text; gint limit; const char *remaining[2]; };
    const Typed typed[] = {
        {"0", 1, {"Remaining time: 00:01", "Remaining time: 00:00"}},
        {"3601", 3600, {"Remaining time: 60:00", "Remaining time: 59:59"}},
        {"1", 1, {"Remaining time: 00:01", "Remaining time: 00:00"}},
        {"3600", 3600, {"Remaining time: 60:00", "Remaining time: 59:59"}}};
    for (const Typed &t : typed) {
        SCOPED_TRACE(t.text);
        timer_set_limit(-1);
        ASSERT_NO_FATAL_FAILURE(open());
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(limit_), TRUE);
        // The text is left without an update, so OK has to take it over and clamp it: "0" becomes
        // 1 and "3601" becomes 3600.
        gtk_entry_set_text(GTK_ENTRY(spin_), t.text);
        click(window_, "OK");
        EXPECT_EQ(timer_get_limit(), t.limit);
        EXPECT_TRUE(rc_has("time_limit=" + std::to_string(t.limit)));
        // Called by hand so that the label is brought up to date now, without waiting for a timer.
        mw_status_tick(label);
        const std::string shown = gtk_label_get_text(GTK_LABEL(label));
        EXPECT_TRUE(shown == t.remaining[0] || shown == t.remaining[1]) << shown;
    }
}

TEST_F(PrefsWindowTest, ReturnInTheTimeLimitFieldPressesOk)
{
    timer_set_limit(-1);
    ASSERT_NO_FATAL_FAILURE(open());
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(limit_), TRUE);
    gtk_widget_grab_focus(spin_);
    gtk_entry_set_text(GTK_ENTRY(spin_), "75");
    EXPECT_TRUE(send_key_press(window_, GDK_Return));
    // A button activated by a key shows itself pressed for a moment first.
    for (gint64 until = g_get_monotonic_time() + 2 * G_USEC_PER_SEC;
         find_window_titled("Preferences") && g_get_monotonic_time() < until;)
        pump_events(5);
    EXPECT_EQ(find_window_titled("Preferences"), nullptr);
    EXPECT_EQ(timer_get_limit(), 75);
    EXPECT_TRUE(rc_has("time_limit=75"));
}

TEST_F(PrefsWindowTest, ApplyRestartsTheTurnClock)
{
    timer_set_limit(60);
    // The turn is made to look 50 seconds old, which leaves 10 of its 60. Only a restarted clock
    // can show 59 or more, the one second being leeway for the run itself.
    timer_set_start_time(time(NULL) - 50);
    ASSERT_NO_FATAL_FAILURE(open());
    click(window_, "Apply");
    EXPECT_GE(timer_get_remaining(), 59) << "the clock of the turn starts again";
    // The clock first, then the limit: a longer limit counts from now too.
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(spin_), 600);
    // If the clock were not restarted, the new limit of 600 would leave about 550 seconds.
    timer_set_start_time(time(NULL) - 50);
    click(window_, "OK");
    EXPECT_GE(timer_get_remaining(), 599);
}

TEST_F(PrefsWindowTest, ThemeListShowsTheNamesAndKeepsOneSelected)
{
    ASSERT_NO_FATAL_FAILURE(open());
    GtkTreeModel *model = gtk_tree_view_get_model(GTK_TREE_VIEW(view_));
    GtkTreeViewColumn *column = gtk_tree_view_get_column(GTK_TREE_VIEW(view_), 0);
    ASSERT_NE(column, nullptr);
    EXPECT_STREQ(gtk_tree_view_column_get_title(column), "Select Theme");
    // The text each row shows, as the view renders it.
    const auto shown = [&] {
        std::vector<std::string> names;
        // The list belongs to the caller and is freed below, but the renderers in it do not.
        GList *cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(column));
        EXPECT_EQ(g_list_length(cells), 1u);
        GtkTreeIter iter;
        for (gboolean ok = gtk_tree_model_get_iter_first(model, &iter); ok && cells;
             ok = gtk_tree_model_iter_next(model, &iter)) {
            // Loads the row into the column's renderer, whose "text" property then holds what
            // would be drawn.
            gtk_tree_view_column_cell_set_cell_data(column, model, &iter, FALSE, FALSE);
            gchar *text = NULL;
            g_object_get(cells->data, "text", &text, NULL);
            names.push_back(text ? text : "(none)");
            g_free(text);
        }
        g_list_free(cells);
        return names;
    };
    // Copies of the names, so they stay usable after the window and its model are gone.
    const std::vector<std::string> listed = shown();
    for (const char *name : {"Big", "Small", "Few"})
        EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end()) << name;
    close_dialogs();

    // Whichever row holds the theme in use is the one selected.
    for (const std::string &name : listed) {
        pref_set_theme_name(name.c_str());
        ASSERT_NO_FATAL_FAILURE(open());
        EXPECT_EQ(selected_theme(), name);
        close_dialogs();
    }
    pref_set_theme_name("Big");

    // The column title sorts the names, either way.
    ASSERT_NO_FATAL_FAILURE(open());
    // The window was opened anew, so the old column and model are gone. shown() captured both
    // variables by reference and therefore follows these assignments.
    column = gtk_tree_view_get_column(GTK_TREE_VIEW(view_), 0);
    model = gtk_tree_view_get_model(GTK_TREE_VIEW(view_));
    std::vector<std::string> sorted = listed;
    // The names are expected in the order of the user's locale, so a plain byte comparison could
    // disagree with the list.
    std::sort(sorted.begin(), sorted.end(), [](const std::string &a, const std::string &b) {
        return g_utf8_collate(a.c_str(), b.c_str()) < 0;
    });
    // The first click on the title sorts upwards, the second downwards.
    gtk_tree_view_column_clicked(column);
    EXPECT_EQ(shown(), sorted);
    gtk_tree_view_column_clicked(column);
    std::reverse(sorted.begin(), sorted.end());
    EXPECT_EQ(shown(), sorted);
    EXPECT_EQ(selected_theme(), "Big") << "sorting keeps the selected row";

    // Control-Space on the selected row, which would clear a plain
    // selection, leaves it selected: Apply always has a theme.
    GdkEvent *focus = gdk_event_new(GDK_FOCUS_CHANGE);
    // gdk_event_free() drops a reference to the event's window, so the event needs one of its own.
    focus->focus_change.window = GDK_WINDOW(g_object_ref(window_->window));
    focus->focus_change.in = TRUE;
    // A made-up focus event gives the window the focus without relying on a window manager. The
    // view only counts as focused if its window is.
    gtk_main_do_event(focus);
    gdk_event_free(focus);
    gtk_widget_grab_focus(view_);
    ASSERT_TRUE(GTK_WIDGET_HAS_FOCUS(view_));
    gboolean toggled = FALSE;
    // This is the signal that Control-Space is bound to in a tree view.
    g_signal_emit_by_name(view_, "toggle-cursor-row", &toggled);
    pump_events();
    EXPECT_EQ(selected_theme(), "Big");
}

// The theme list scrolls the way its names need, and shows no scroll bar
// where they fit: more themes than its rows, a name wider than the window.
TEST_F(PrefsWindowTest, ThemeListScrollsOnlyWhereItsNamesNeedIt)
{
    struct Case {
        const char *what;
        std::vector<std::string> added; // themes beside Big, Small and Few
        bool vertical, horizontal;      // the scroll bars shown
    };
    const Case cases[] = {
        {"three themes", {}, false, false},
        {"eleven themes", {"More1", "More2", "More3", "More4", "More5", "More6", "More7", "More8"}, true, false},
        {"a long name", {std::string(200, 'W')}, false, true},
    };
    const std::string themes = play_dir() + "/.quorb/themes/";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string &name : c.added) {
            ASSERT_EQ(g_mkdir((themes + name).c_str(), 0755), 0) << name;
            // A themerc with a number of balls and no pictures will do, as these themes are listed
            // but not loaded.
            ASSERT_TRUE(write_file(themes + name + "/themerc", "ball.numbers = 9\n"));
        }
        ASSERT_NO_FATAL_FAILURE(open());
        // The scroll bars are shown or hidden during layout, so that is given time to finish.
        pump_events(50);
        GtkScrolledWindow *scrolled = GTK_SCROLLED_WINDOW(gtk_widget_get_parent(view_));
        ASSERT_TRUE(GTK_IS_SCROLLED_WINDOW(scrolled));
        EXPECT_EQ(bool(GTK_WIDGET_VISIBLE(gtk_scrolled_window_get_vscrollbar(scrolled))), c.vertical);
        EXPECT_EQ(bool(GTK_WIDGET_VISIBLE(gtk_scrolled_window_get_hscrollbar(scrolled))), c.horizontal);
        close_dialogs();
        // Removed after each case, since an added theme left behind would alter the lists of the
        // next one.
        for (const std::string &name : c.added)
            remove_tree(themes + name);
    }
}

TEST_F(PrefsWindowTest, QuickSecondApplyRefreshesThePreviewOnce)
{
    ASSERT_NO_FATAL_FAILURE(open());
    click(window_, "Apply");
    // Half of the delay: the first refresh is still waiting when the second Apply comes.
    pump_events(25); // the first refresh is due 50 ms after its Apply
    click(window_, "Apply");
    // The preview emptied before the refresh: the refresh draws it anew.
    MarlTheme *const kept = current_theme;
    // With no theme set, drawing the preview leaves its images without pictures, and that makes a
    // later refresh visible.
    current_theme = NULL;
    draw_next_balls();
    current_theme = kept;
    ASSERT_EQ(gtk_image_get_pixbuf(GTK_IMAGE(gfx_get_next_image(0))), nullptr);
    for (gint64 until = g_get_monotonic_time() + 2 * G_USEC_PER_SEC;
         preferences_redraw_pending() && g_get_monotonic_time() < until;)
        pump_events(5);
    ASSERT_FALSE(preferences_redraw_pending());
    for (gint i = 0; i < gfx_get_next_image_count(); i++)
        EXPECT_EQ(gtk_image_get_pixbuf(GTK_IMAGE(gfx_get_next_image(i))),
                  current_theme->balls[next_get(i) - 1].small.pixbuf)
            << "the refresh left preview ball " << i << " undrawn";
    // The preview emptied once the refresh has run: no refresh of the
    // first Apply is left to fill it again.
    current_theme = NULL;
    draw_next_balls();
    // The theme has to be back before the wait. A stray refresh without one would draw nothing and
    // go unnoticed.
    current_theme = kept;
    ASSERT_EQ(gtk_image_get_pixbuf(GTK_IMAGE(gfx_get_next_image(0))), nullptr);
    // Four times the delay of a refresh, so one still waiting would have run by the end.
    pump_events(200);
    EXPECT_EQ(gtk_image_get_pixbuf(GTK_IMAGE(gfx_get_next_image(0))), nullptr) << "a second refresh ran";
}

} // namespace
