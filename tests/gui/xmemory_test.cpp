// An X server short of memory: a board pixmap it cannot give refuses the
// change of theme or rules that asked for it, says why, and the game goes on
// as it was. ctest runs these against a server with a little room only.
#include <gtest/gtest.h>

#include <glib/gstdio.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "game.h"
#include "gfx.h"
#include "gfx_turn.h"
#include "gui_support.h"
#include "mainwin.h"
#include "play_support.h"
#include "prefs.h"
#include "resources.h"
#include "rulesdialog.h"
#include "save_text.h"
#include "savedialog.h"
#include "tempdir.h"
#include "theme.h"

namespace {

class SmallXServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The room ctest's gui_small_x_tests leaves: a board of 99 x 99 cells
        // of "Big" (90 MB) fits, of "Huge" (361 MB) not.
        if (!g_getenv("QUORB_TEST_X_HEADROOM_MB"))
            GTEST_SKIP() << "needs an X server short of memory (ctest's gui_small_x_tests)";
        play_environment();
        write_score_file({});
        ASSERT_NO_FATAL_FAILURE(install_shipped_themes());
        pref_set_show_hints(1);
        timer_set_limit(-1);
        // The fixture theme stays with its owner.
        current_theme = NULL;
    }
    void TearDown() override
    {
        if (IsSkipped())
            return;
        close_dialogs();
        release_preview();
        MarlTheme *loaded = current_theme;
        play_environment();
        const gint old = rules_get_next();
        rules_set(9, 9, 7, 3, 5);
        reinit_board(NULL, NULL, 0, old);
        settle_board();
        theme_free(loaded);
        leave_play_environment();
    }

    // The named installed theme in use, and a new game of w x h cells.
    void play_with(const char *theme, gint w, gint h)
    {
        theme_set_current(theme_load_named(theme));
        ASSERT_NE(current_theme, nullptr) << theme;
        pref_set_theme_name(theme);
        const gint old = rules_get_next();
        rules_set(w, h, 7, 3, 5);
        draw_next_balls();
        reinit_board(NULL, NULL, 0, old);
        settle_board();
        ASSERT_NE(gfx_get_board_pixmap(), nullptr);
    }

    std::string rc_text()
    {
        std::ifstream in(play_dir() + "/.quorbrc");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // The game goes on: the board shows what the game holds, and a ball can
    // still be selected and jumps.
    void expect_play_goes_on(gint w, gint h)
    {
        gint pw = 0, ph = 0;
        gdk_drawable_get_size(gfx_get_board_pixmap(), &pw, &ph);
        EXPECT_EQ(pw, w * theme_get_width());
        EXPECT_EQ(ph, h * theme_get_height());
        EXPECT_EQ(rules_get_width(), w);
        EXPECT_EQ(rules_get_height(), h);
        gint ball = 0;
        while (board_get_at_node(ball) == 0)
            ball++;
        gint colour = -1, phase = -1;
        settle_board();
        ASSERT_TRUE(gfx_get_cell_shown(ball % w, ball / w, &colour, &phase));
        EXPECT_EQ(colour, board_get_at_node(ball));
        activate_cell(ball % w, ball / w);
        EXPECT_TRUE(gfx_is_jumping());
        stop_jump();
    }
};

TEST_F(SmallXServerTest, ThemeWhoseBoardTheServerCannotGiveIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(play_with("Big", 99, 99));
    const MarlTheme *big = current_theme;
    for (const char *button : {"OK", "Apply"}) {
        SCOPED_TRACE(button);
        DialogCloser closer;
        ASSERT_NO_FATAL_FAILURE(choose_theme_in_preferences("Huge", button));
        ASSERT_EQ(closer.texts().size(), 1u);
        EXPECT_EQ(closer.texts()[0], "Not enough X server memory for the 9504 x 9504 pixel board of theme \"Huge\"!\n"
                                     "The game goes on with \"Big\".\n");
        EXPECT_EQ(current_theme, big);
        EXPECT_STREQ(pref_get_theme_name(), "Big");
        EXPECT_NE(rc_text().find("theme_name=Big\n"), std::string::npos) << rc_text();
        ASSERT_NO_FATAL_FAILURE(expect_play_goes_on(99, 99));
    }
    // A board the server has room for takes the theme as ever.
    const gint old = rules_get_next();
    rules_set(30, 30, 7, 3, 5);
    reinit_board(NULL, NULL, 0, old);
    ASSERT_NO_FATAL_FAILURE(choose_theme_in_preferences("Huge", "OK"));
    EXPECT_STREQ(pref_get_theme_name(), "Huge");
    EXPECT_EQ(theme_get_width(), 96);
    ASSERT_NO_FATAL_FAILURE(expect_play_goes_on(30, 30));
}

TEST_F(SmallXServerTest, RulesWhoseBoardTheServerCannotGiveAreRefused)
{
    ASSERT_NO_FATAL_FAILURE(play_with("Huge", 9, 9));
    const std::vector<gint> before(game_board_cells(), game_board_cells() + 81);
    DialogCloser closer;
    rules_dialog();
    pump_events();
    GtkWidget *window = find_window_titled("Game rules");
    ASSERT_NE(window, nullptr);
    std::vector<GtkWidget *> spins = find_descendants(window, GTK_TYPE_SPIN_BUTTON);
    ASSERT_EQ(spins.size(), 5u);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(spins[0]), 99);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(spins[1]), 99);
    gtk_button_clicked(GTK_BUTTON(find_button(window, "OK")));
    pump_events();
    ASSERT_EQ(closer.texts().size(), 1u);
    EXPECT_EQ(closer.texts()[0], "Not enough X server memory for the 9504 x 9504 pixel board of a 99 x 99 game!\n"
                                 "The rules stay as they were.\n");
    EXPECT_NE(find_window_titled("Game rules"), nullptr) << "the window stays for other rules";
    EXPECT_EQ(std::vector<gint>(game_board_cells(), game_board_cells() + 81), before) << "the game is the same";
    ASSERT_NO_FATAL_FAILURE(expect_play_goes_on(9, 9));
}

TEST_F(SmallXServerTest, SavedGameWhoseBoardTheServerCannotGiveIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(play_with("Huge", 9, 9));
    const std::vector<gint> before(game_board_cells(), game_board_cells() + 81);
    std::vector<int> values(99 * 99 + 3, 0);
    values[0] = 1, values[99 * 99] = 2, values[99 * 99 + 1] = 3, values[99 * 99 + 2] = 4;
    const std::string save = play_dir() + "/.quorb/2020-01-02-030405.sav";
    ASSERT_TRUE(write_file(save, save_text("9999070305", "0000000010", values)));
    DialogCloser closer;
    save_load_window(FALSE);
    pump_events();
    std::vector<GtkWindow *> loads = find_windows("quorb_Load");
    ASSERT_EQ(loads.size(), 1u);
    gtk_button_clicked(GTK_BUTTON(find_button(GTK_WIDGET(loads[0]), "Load game")));
    pump_events();
    g_unlink(save.c_str());
    ASSERT_EQ(closer.texts().size(), 1u);
    EXPECT_EQ(closer.texts()[0], "Not enough X server memory for the 9504 x 9504 pixel board of a 99 x 99 game!\n"
                                 "The game goes on as it was.\n");
    EXPECT_EQ(std::vector<gint>(game_board_cells(), game_board_cells() + 81), before) << "the game is the same";
    ASSERT_NO_FATAL_FAILURE(expect_play_goes_on(9, 9));
}

// A board that changes in one dimension only is checked as well; the board
// as it is needs no check.
TEST_F(SmallXServerTest, ABoardChangedInOneDimensionIsCheckedAgainstTheServer)
{
    struct Case {
        gint w, h; // the board played, then 99 x 99 asked for
    };
    for (const Case c : {Case{99, 9}, Case{9, 99}}) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        ASSERT_NO_FATAL_FAILURE(play_with("Huge", c.w, c.h));
        GStr same(reinit_board_refusal(c.w, c.h));
        EXPECT_EQ(same, nullptr) << same.get();
        GStr larger(reinit_board_refusal(99, 99));
        ASSERT_NE(larger, nullptr);
        EXPECT_STREQ(larger.get(), "Not enough X server memory for the 9504 x 9504 pixel board of a 99 x 99 game!");
    }
}

} // namespace

