// What the main loop does on its own: the status tick (remaining time, the
// turn a time limit plays, the dead score writer), the end of the loop with
// the main window, and the selection and cursor as later turns see them.
#include <gtest/gtest.h>
#include <gdk/gdkkeysyms.h>

#include <signal.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <string>

#include "child_process.h"
#include "game.h"
#include "gfx.h"
#include "gfx_turn.h"
#include "gui_support.h"
#include "mainwin.h"
#include "mainwin_play.h"
#include "play_support.h"
#include "prefs.h"
#include "scorewriter.h"
#include "tempdir.h"
#include "theme.h"

namespace {

std::string label_text(GtkWidget *label) { return gtk_label_get_text(GTK_LABEL(label)); }

// Runs the main loop until done() holds, for at most ms milliseconds.
bool loop_until(const std::function<bool()> &done, gint ms)
{
    const gint64 until = g_get_monotonic_time() + gint64(ms) * 1000;
    while (!done()) {
        if (g_get_monotonic_time() > until)
            return false;
        pump_events(5);
    }
    return true;
}

class MainLoopTest : public ::testing::Test {
protected:
    void SetUp() override { start_classic_play(); }
    void TearDown() override { leave_play_environment(); }

    void load(const std::vector<std::string> &rows, const std::vector<gint> &next) { load_board(rows, next); }
};

// The countdown text for secs seconds.
std::string countdown(gint secs)
{
    gchar text[32];
    g_snprintf(text, sizeof text, "Remaining time: %02d:%02d", secs / 60, secs % 60);
    return text;
}

// The label shows the time left now, or as it was at the last tick.
bool shows_time_left(GtkWidget *label)
{
    const gint left = timer_get_remaining();
    return label_text(label) == countdown(left) || label_text(label) == countdown(left + 1);
}

TEST_F(MainLoopTest, TickShowsTheTimeLeftAndPlaysTheTurnWhenItRunsOut)
{
    GtkWidget *label = mw_get_time_label();
    // No call of the tick here: only the main loop runs it.
    for (const gint limit : {3600, 90}) {
        timer_set_limit(limit);
        timer_start();
        EXPECT_TRUE(loop_until([&] { return shows_time_left(label); }, 2000)) << label_text(label);
        EXPECT_GT(timer_get_remaining(), limit - 5);
    }
    EXPECT_TRUE(g_regex_match_simple("^Remaining time: 01:(30|2[0-9])$", label_text(label).c_str(),
                                     GRegexCompileFlags(0), GRegexMatchFlags(0)))
        << label_text(label);
    timer_set_limit(-1);
    EXPECT_TRUE(loop_until([&] { return label_text(label).empty(); }, 2000)) << label_text(label);

    load({"1........", "........."}, {4, 5, 6});
    activate_cell(0, 0);
    timer_set_limit(10);
    timer_set_start_time(time(NULL) - 11);
    ASSERT_TRUE(loop_until([] { return game_count_free_cells() == 18 - 1 - 3; }, 3000))
        << "the clock ran out, yet no turn was played";
    EXPECT_TRUE(loop_until([&] { return shows_time_left(label); }, 2000)) << label_text(label);
    EXPECT_GT(timer_get_remaining(), 5) << "the clock starts again with the turn";
    EXPECT_TRUE(gfx_is_jumping()) << "the selection stays";
    // One turn per expiry.
    pump_events(600);
    EXPECT_EQ(game_count_free_cells(), 18 - 1 - 3);
}

TEST_F(MainLoopTest, DeadScoreWriterIsReportedOnceByTheTick)
{
    TempDir dir("quorb-tick-XXXXXX");
    ASSERT_TRUE(dir.ok());
    ASSERT_GE(score_writer_start_with_path(dir.file("scores").c_str()), 0);
    ASSERT_TRUE(is_own_child(score_writer_pid())) << score_writer_pid();
    DialogCloser closer;
    ASSERT_TRUE(signal_child(score_writer_pid(), SIGKILL));
    EXPECT_TRUE(loop_until([&] { return !closer.texts().empty(); }, 5000)) << "no message for the dead writer";
    pump_events(600);
    ASSERT_EQ(closer.texts().size(), 1u) << "one message, never a second";
    EXPECT_EQ(closer.titles()[0], "Who Killed Bambi?");
    EXPECT_EQ(closer.texts()[0], "Score writer process died unexpectedly. No scores will be writen!\n"
                                 "Save your game and restart programm.\n");
    score_writer_stop();
}

TEST_F(MainLoopTest, BallArrivingWhereTheMovedBallLeftDoesNotJump)
{
    // Four cells free, three balls to come: the turn after the move fills
    // the cell the ball left three times in four. Tried until it does.
    bool arrived = false;
    for (gint attempt = 0; attempt < 20 && !arrived; attempt++) {
        load({"1..2345.6", "23456712."}, {4, 5, 6});
        activate_cell(0, 0);
        activate_cell(2, 0);
        ASSERT_EQ(game_count_free_cells(), 1) << "the turn after the move was played";
        arrived = board_get_at_xy(0, 0) != 0;
    }
    ASSERT_TRUE(arrived);
    const gint colour = board_get_at_xy(0, 0);
    EXPECT_FALSE(gfx_is_jumping());
    // Longer than the fixture's two jump delays: a jump would show.
    for (gint64 until = g_get_monotonic_time() + 500000; g_get_monotonic_time() < until;) {
        pump_events(5);
        ASSERT_EQ(cell_pixel(0, 0), fixture_ball_rgb(colour, 0)) << "the new ball is not shown still";
        ASSERT_EQ(window_cell_pixel(0, 0), fixture_ball_rgb(colour, 0));
    }
    // Nothing is selected: a click on the last empty cell moves nothing.
    gint free_x = -1, free_y = -1;
    for (gint n = 0; n < 18; n++)
        if (!board_get_at_node(n))
            free_x = n % 9, free_y = n / 9;
    activate_cell(free_x, free_y);
    EXPECT_EQ(board_get_at_xy(free_x, free_y), 0);
    EXPECT_EQ(board_get_at_xy(0, 0), colour);
}

TEST_F(MainLoopTest, CursorOnARowTheBoardLosesMovesOntoTheBoard)
{
    // The cursor exactly one row and one column beyond the new board.
    set_cursor(5, 5);
    load({".....", ".....", ".....", ".....", "....3"}, {4, 5, 6});
    gint x = -1, y = -1;
    gfx_get_cursor(&x, &y);
    EXPECT_EQ(x, 4);
    EXPECT_EQ(y, 4);
    press_key(GDK_space);
    EXPECT_TRUE(gfx_is_jumping()) << "Space selects the ball under the cursor";
    EXPECT_EQ(gfx_get_selected_node(), 4 * 5 + 4);
}

// The main window is made once per process; these run in a fresh one.
// Exit status and message tell what went wrong there.
void close_main_window_and_see_the_loop_end()
{
    MarlTheme *theme = make_fixture_theme(9, 10, 6, {100, 300});
    current_theme = theme;
    rules_set(9, 9, 7, 3, 5);
    mw_start_first_game(0);
    GtkWidget *label = mw_get_time_label();
    timer_set_limit(3600);
    timer_start();
    g_timeout_add(10000, [](gpointer) -> gboolean {
        fprintf(stderr, "the main loop went on after the main window was destroyed\n");
        _exit(3);
    }, NULL);
    g_timeout_add(700, [](gpointer label) -> gboolean {
        if (!shows_time_left(GTK_WIDGET(label))) {
            fprintf(stderr, "the tick never showed the time: \"%s\"\n", label_text(GTK_WIDGET(label)).c_str());
            _exit(4);
        }
        gtk_widget_destroy(mw_get_window());
        return FALSE;
    }, label);
    gtk_main();
    // The label is gone: the tick that wrote into it must be gone too.
    if (g_main_context_find_source_by_user_data(NULL, label)) {
        fprintf(stderr, "the tick outlives the main window\n");
        _exit(5);
    }
    if (mw_get_da()) {
        fprintf(stderr, "the board area of the destroyed window is still handed out\n");
        _exit(6);
    }
    fprintf(stderr, "main loop ended\n");
    _exit(0);
}

TEST(MainWindowClosedTest, EndsTheMainLoopAndTheTick)
{
    EXPECT_EXIT(close_main_window_and_see_the_loop_end(), testing::ExitedWithCode(0), "main loop ended");
}

} // namespace
