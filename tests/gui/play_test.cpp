// The game as played in the main window: turns, drawing, selection, moves.
#include <gtest/gtest.h>
#include <gdk/gdkkeysyms.h>

#include <algorithm>
#include <ctime>
#include <functional>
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
#include "theme.h"
#include "turn.h"

namespace {

std::string label_text(GtkWidget *label) { return gtk_label_get_text(GTK_LABEL(label)); }

gboolean undo_sensitive()
{
    return GTK_WIDGET_SENSITIVE(gtk_ui_manager_get_widget(menu_get_ui_manager(), "/MainMenu/EditMenu/Undo"));
}

std::vector<gint> board() 
{
    gint *b = game_get_board_as_int_arr();
    std::vector<gint> v(b, b + rules_get_width() * rules_get_height());
    g_free(b);
    return v;
}

std::vector<gint> next_colours()
{
    std::vector<gint> v;
    for (gint i = 0; i < rules_get_next(); i++)
        v.push_back(next_get(i));
    return v;
}

class PlayTest : public ::testing::Test {
protected:
    void SetUp() override { start_classic_play(); }
    void TearDown() override { leave_play_environment(); }

    void load(const std::vector<std::string> &rows, const std::vector<gint> &next, gint score = 0,
              gint destroy = 5)
    {
        load_board(rows, next, score, destroy);
    }

    // Fills the 9 x 9 board without any line, leaving `free_cells` cells empty at the end.
    void load_full(gint free_cells, const std::vector<gint> &next = {1, 2, 3})
    {
        std::vector<std::string> rows(9, std::string(9, '.'));
        for (gint n = 0; n < 81 - free_cells; n++)
            rows[size_t(n / 9)][size_t(n % 9)] = char('1' + ((n % 9) + 2 * (n / 9)) % 7);
        load(rows, next);
    }

    // A phase the selected ball showed, and the main loop pass in which it
    // appeared: from `from` to `to`, microseconds after the watch began.
    struct Shown {
        gint phase;
        gint64 from, to;
    };
    // Records each change of the phase the selected ball shows. A step can
    // only run inside a pass of the main loop, so its time is bracketed by
    // that pass; the pixel reads between passes (X round trips, slow on a
    // busy machine) stay outside the bracket.
    std::vector<Shown> watch_jump(gint x, gint y, gint ms)
    {
        std::vector<Shown> seen;
        const gint64 start = g_get_monotonic_time();
        while (g_get_monotonic_time() - start < gint64(ms) * 1000) {
            const gint64 from = g_get_monotonic_time() - start;
            pump_events();
            const gint64 to = g_get_monotonic_time() - start;
            gint c, p;
            if (!gfx_get_cell_shown(x, y, &c, &p))
                p = -1;
            else if (cell_pixel(x, y) != fixture_ball_rgb(c, p))
                p = -2; // the pixmap disagrees with the record
            if (seen.empty() || seen.back().phase != p)
                seen.push_back({p, from, to});
            g_usleep(2000);
        }
        return seen;
    }

    // Watches the ball just selected at (x, y) for a second: its still
    // image, then jump image 1 after 100 ms, image 2 300 ms later, image 1
    // again 100 ms after that. Timers never fire early.
    void expect_jump_cycle(gint x, gint y)
    {
        const auto seen = watch_jump(x, y, 1000);
        ASSERT_GE(seen.size(), 4u);
        const gint want[] = {0, 1, 2, 1};
        for (size_t i = 0; i < 4; i++)
            EXPECT_EQ(seen[i].phase, want[i]) << i;
        // The first step is timed from the selection (the watch began right after it).
        const gint64 gaps[] = {100, 300, 100};
        for (size_t i = 0; i < 3; i++) {
            const gint64 shortest = seen[i + 1].from - (i ? seen[i].to : 0);
            const gint64 longest = seen[i + 1].to - (i ? seen[i].from : 0);
            EXPECT_GE(shortest, (gaps[i] - 15) * 1000) << i;
            EXPECT_LT(longest, (gaps[i] + 250) * 1000) << i;
        }
    }
};

TEST_F(PlayTest, NewGameStartsWithDestroyBallsAndShowsThePreview)
{
    EXPECT_EQ(game_count_free_cells(), 81 - 5);
    EXPECT_EQ(game_get_score(), 0);
    EXPECT_FALSE(undo_sensitive());
    EXPECT_EQ(label_text(mw_get_user_score_label()), "Your score: 0");
    ASSERT_EQ(gfx_get_next_image_count(), 3);
    for (gint i = 0; i < 3; i++) {
        const gint c = next_get(i);
        ASSERT_GE(c, 1);
        ASSERT_LE(c, 7);
        EXPECT_EQ(gtk_image_get_pixbuf(GTK_IMAGE(gfx_get_next_image(i))), current_theme->balls[c - 1].small.pixbuf);
    }
    // Every cell of the pixmap and of the window shows the board.
    for (gint y = 0; y < 9; y++)
        for (gint x = 0; x < 9; x++) {
            const gint c = board_get_at_xy(x, y);
            const Rgb want = c ? fixture_ball_rgb(c, 0) : fixture_cell_rgb();
            EXPECT_EQ(cell_pixel(x, y), want) << x << "," << y;
            EXPECT_EQ(window_cell_pixel(x, y), want) << x << "," << y;
        }
}


// The preview's room as the main window shows it, row after row.
std::vector<guchar> preview_on_screen(gint *w, gint *h)
{
    GtkWidget *window = mw_get_window(), *box = mw_get_next_balls_box();
    gint x = 0, y = 0;
    std::vector<guchar> out;
    if (!gtk_widget_translate_coordinates(box, window, 0, 0, &x, &y))
        return out;
    *w = box->allocation.width, *h = box->allocation.height;
    GdkPixbuf *pb = gdk_pixbuf_get_from_drawable(NULL, window->window, gdk_drawable_get_colormap(window->window), x,
                                                 y, 0, 0, *w, *h);
    if (!pb)
        return out;
    const guchar *px = gdk_pixbuf_get_pixels(pb);
    const gint stride = gdk_pixbuf_get_rowstride(pb), n = gdk_pixbuf_get_n_channels(pb);
    for (gint r = 0; r < *h; r++)
        for (gint c = 0; c < *w; c++)
            out.insert(out.end(), px + r * stride + c * n, px + r * stride + c * n + 3);
    g_object_unref(pb);
    return out;
}

// A turn's new next colours are repainted on the screen where they changed,
// exactly as a repaint of the whole window shows them, on the window's own
// background; a colour that stays and one without a ball (0) too.
TEST_F(PlayTest, PreviewOnTheScreenFollowsTheNextColours)
{
    const std::vector<std::vector<gint>> turns = {{1, 2, 3}, {4, 2, 5}, {4, 2, 5}, {7, 0, 6}, {1, 2, 3}};
    GtkWidget *window = mw_get_window();
    for (const std::vector<gint> &next : turns) {
        SCOPED_TRACE(::testing::PrintToString(next));
        for (gint i = 0; i < 3; i++)
            next_set(i, next[size_t(i)]);
        draw_next_balls();
        settle_board();
        gint w = 0, h = 0;
        const std::vector<guchar> shown = preview_on_screen(&w, &h);
        ASSERT_EQ(shown.size(), size_t(w * h * 3));
        for (gint i = 0; i < 3; i++) {
            GtkWidget *img = gfx_get_next_image(i);
            gint x = 0, y = 0;
            ASSERT_TRUE(gtk_widget_translate_coordinates(img, mw_get_next_balls_box(), img->allocation.width / 2,
                                                         img->allocation.height / 2, &x, &y));
            ASSERT_LT(x, w);
            const guchar *p = &shown[size_t((y * w + x) * 3)];
            if (next[size_t(i)] > 0) {
                EXPECT_EQ(Rgb({p[0], p[1], p[2]}), fixture_small_rgb(next[size_t(i)])) << "ball " << i;
            }
        }
        // Below the one row of balls the preview's room shows the window's grey.
        const guchar *below = &shown[size_t(((h - 1) * w) * 3)];
        EXPECT_EQ(Rgb({below[0], below[1], below[2]}), Rgb({0x66, 0x66, 0x66}));
        gdk_window_invalidate_rect(window->window, NULL, TRUE);
        settle_board();
        EXPECT_EQ(preview_on_screen(&w, &h), shown) << "the whole window repainted shows another preview";
    }
}

TEST_F(PlayTest, SelectedBallJumpsThroughItsPhasesWithTheirDelays)
{
    load({"2........", "........."}, {1, 1, 1});
    activate_cell(0, 0);
    EXPECT_TRUE(gfx_is_jumping());
    ASSERT_NO_FATAL_FAILURE(expect_jump_cycle(0, 0));
    // Clicking the jumping ball changes nothing; the window shows what the pixmap does.
    activate_cell(0, 0);
    EXPECT_TRUE(gfx_is_jumping());
    EXPECT_EQ(window_cell_pixel(0, 0), cell_pixel(0, 0));
}

// Microseconds until the pending jump step; -1 when none is pending.
gint64 next_jump_step_in()
{
    GSource *src = g_main_context_find_source_by_funcs_user_data(NULL, &g_timeout_funcs, mw_get_da());
    return src ? g_source_get_ready_time(src) - g_get_monotonic_time() : -1;
}

TEST_F(PlayTest, JumpTimerIntervalsAreBounded)
{
    MarlTheme *const fixture = current_theme;
    // The delays as a theme loads them ("fast" loads as 0), and the interval
    // the timer gets: never a busy loop, never a frozen ball.
    struct Case { gint delay; gint64 ms; };
    const Case cases[] = {{-5, 10},   {G_MININT, 10},    {0, 10},          {9, 10},
                          {10, 10},   {250, 250},        {10000, 10000},   {10001, 10000},
                          {G_MAXINT, 10000}};
    for (const Case &c : cases) {
        MarlTheme *theme = make_fixture_theme(9, 10, 6, {c.delay, c.delay});
        current_theme = theme;
        load({"2........", "........."}, {1, 1, 1});
        activate_cell(0, 0);
        ASSERT_TRUE(gfx_is_jumping()) << c.delay;
        // The selection arms the first step; each step arms the next.
        for (int arm = 0; arm < 2; arm++) {
            const gint64 in = next_jump_step_in();
            EXPECT_LE(in, c.ms * 1000) << c.delay << " arm " << arm;
            EXPECT_GT(in, c.ms * 1000 - 100000) << c.delay << " arm " << arm;
            if (arm == 0) {
                g_source_destroy(g_main_context_find_source_by_funcs_user_data(NULL, &g_timeout_funcs, mw_get_da()));
                jump_step(mw_get_da());
            }
        }
        stop_jump();
        EXPECT_EQ(next_jump_step_in(), -1);
        current_theme = fixture;
        theme_free(theme);
    }
    load({"2........", "........."}, {1, 1, 1});
}

TEST_F(PlayTest, SelectingAnotherBallStopsTheFirst)
{
    load({"2...3....", "........."}, {1, 1, 1});
    activate_cell(0, 0);
    pump_events(150);
    EXPECT_EQ(cell_pixel(0, 0), fixture_ball_rgb(2, 1));
    activate_cell(4, 0);
    EXPECT_EQ(cell_pixel(0, 0), fixture_ball_rgb(2, 0));
    EXPECT_EQ(window_cell_pixel(0, 0), fixture_ball_rgb(2, 0));
    EXPECT_EQ(gfx_get_selected_node(), 4);
    EXPECT_EQ(cell_pixel(4, 0), fixture_ball_rgb(3, 0));
    pump_events(150);
    EXPECT_EQ(cell_pixel(4, 0), fixture_ball_rgb(3, 1));
    EXPECT_EQ(cell_pixel(0, 0), fixture_ball_rgb(2, 0));

    // Selected again between the first ball's steps: the second keeps its
    // own pace, with no step of the first one's timer among them.
    activate_cell(0, 0);
    pump_events(250);
    activate_cell(4, 0);
    ASSERT_NO_FATAL_FAILURE(expect_jump_cycle(4, 0));
    EXPECT_EQ(cell_pixel(0, 0), fixture_ball_rgb(2, 0));
}

// The cell a ball left shows what the board holds there, in the pixmap and
// on the screen: empty, or a new ball that landed there, standing still.
TEST_F(PlayTest, TheCellAMovedBallLeftStopsJumping)
{
    bool landed = false; // a new ball landed on the cell left
    for (guint seed = 1; seed <= 10; seed++) {
        SCOPED_TRACE(seed);
        srand(seed);
        // The last five cells free: the three new balls fill most of them.
        load_full(5);
        activate_cell(3, 8);
        pump_events(150); // it shows its first jump image
        ASSERT_EQ(cell_pixel(3, 8), fixture_ball_rgb(board_get_at_xy(3, 8), 1));
        activate_cell(4, 8);
        EXPECT_FALSE(gfx_is_jumping());
        pump_events(450); // beyond the next steps of the old timer
        const gint left = board_get_at_xy(3, 8);
        landed = landed || left != 0;
        const Rgb want = left ? fixture_ball_rgb(left, 0) : fixture_cell_rgb();
        EXPECT_EQ(cell_pixel(3, 8), want);
        EXPECT_EQ(window_cell_pixel(3, 8), want);
        EXPECT_FALSE(gfx_is_jumping());
    }
    EXPECT_TRUE(landed) << "no new ball landed where the moved one stood";
}

// Whatever replaces the board under a jumping ball (a new game, Undo, a
// loaded game, new rules, a move) ends the jump and its timer; a loaded game
// has nothing to undo.
TEST_F(PlayTest, NoJumpOutlivesTheBoardItWasFor)
{
    const std::vector<std::string> rows = {"2...3....", "........."};
    struct Case {
        const char *what;
        std::function<void()> change;
        gboolean undo; // whether Undo is offered afterwards
    };
    const Case cases[] = {
        {"a new game", [] { new_game(); }, FALSE},
        {"Undo", [] { undo_move(); }, FALSE},
        {"a loaded game",
         [&] {
             std::vector<gint> cells(81, 0), next = {1, 2, 3};
             cells[0] = 2;
             cells[4] = 3;
             reinit_board(cells.data(), next.data(), 0, rules_get_next());
         },
         FALSE},
        {"new rules", [] { reinit_board(NULL, NULL, 0, rules_get_next()); }, FALSE},
        {"the ball moved", [] { activate_cell(0, 1); }, TRUE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        load(rows, {1, 1, 1});
        // A move first, so that there is something to undo.
        activate_cell(4, 0);
        activate_cell(5, 1);
        ASSERT_TRUE(undo_sensitive());
        ASSERT_EQ(board_get_at_xy(0, 0), 2);
        activate_cell(0, 0);
        ASSERT_TRUE(gfx_is_jumping());
        ASSERT_NE(next_jump_step_in(), -1);
        c.change();
        EXPECT_FALSE(gfx_is_jumping());
        EXPECT_EQ(next_jump_step_in(), -1) << "a jump step is still to come";
        EXPECT_EQ(undo_sensitive(), c.undo);
        pump_events(150);
        EXPECT_EQ(cell_pixel(0, 0), board_get_at_xy(0, 0) ? fixture_ball_rgb(board_get_at_xy(0, 0), 0)
                                                            : fixture_cell_rgb());
    }
}

// Every pixel of a new board shows its cell's picture: the empty cells are
// laid down whole, across the edges between the parts of the board that are
// filled one after the other, up to the board's last column and row.
TEST_F(PlayTest, EveryPixelOfANewBoardShowsItsCell)
{
    MarlTheme *old_theme = current_theme;
    // An odd cell size, and boards on either side of the parts' edges.
    MarlTheme *t = make_fixture_theme(9, 13, 7, {100, 300});
    current_theme = t;
    for (const gint w : {8, 9, 17}) {
        SCOPED_TRACE(w);
        std::vector<std::string> rows(size_t(w == 17 ? 3 : w), std::string(size_t(w), '.'));
        rows.back().back() = '2';
        load(rows, {1, 2, 3});
        settle_board();
        const gint pw = w * 13, ph = gint(rows.size()) * 13;
        for (GdkDrawable *d : {GDK_DRAWABLE(gfx_get_board_pixmap()), GDK_DRAWABLE(mw_get_da()->window)}) {
            GdkPixbuf *pb = gdk_pixbuf_get_from_drawable(NULL, d, gdk_drawable_get_colormap(d), 0, 0, 0, 0, pw, ph);
            ASSERT_NE(pb, nullptr);
            const guchar *px = gdk_pixbuf_get_pixels(pb);
            const gint stride = gdk_pixbuf_get_rowstride(pb), n = gdk_pixbuf_get_n_channels(pb);
            gint wrong = 0, first_x = -1, first_y = -1;
            for (gint y = 0; y < ph; y++)
                for (gint x = 0; x < pw; x++) {
                    const guchar *p = px + y * stride + x * n;
                    const bool ball = x / 13 == w - 1 && y / 13 == gint(rows.size()) - 1 && x % 13 >= 3
                                      && x % 13 < 10 && y % 13 >= 3 && y % 13 < 10;
                    const Rgb want = ball ? fixture_ball_rgb(2, 0) : fixture_cell_rgb();
                    if (Rgb{p[0], p[1], p[2]} != want && wrong++ == 0)
                        first_x = x, first_y = y;
                }
            g_object_unref(pb);
            EXPECT_EQ(wrong, 0) << (d == GDK_DRAWABLE(mw_get_da()->window) ? "window" : "pixmap")
                                << ", first at " << first_x << "," << first_y;
        }
    }
    current_theme = old_theme;
    draw_next_balls(); // the preview lets go of the freed theme's pictures
    theme_free(t);
    load({"1........", "........."}, {4, 5, 6});
}

// A ball larger than its cell, in the last column of a part of the board
// that is filled at once, reaches one pixel column into the next part, out
// of view and filled later, when the main loop is idle: that column keeps
// the ball. Cells of 200 pixels make the parts wider than the screen.
TEST_F(PlayTest, ABallReachingOnePixelIntoAPartFilledLaterKeepsThatPixel)
{
    MarlTheme *old_theme = current_theme;
    MarlTheme *t = make_fixture_theme(9, 200, 202, {100, 300});
    current_theme = t;
    std::vector<std::string> rows(9, std::string(9, '.'));
    rows[0][7] = '1'; // pixels 1399 to 1600 across
    rows[7][0] = '2'; // pixels 1399 to 1600 down
    load(rows, {1, 2, 3});
    settle_board();
    ASSERT_NE(mw_get_board_scroller(), nullptr) << "the case needs a board the view shows in part";
    pump_events(500); // the idle fill ends
    EXPECT_EQ(pixmap_pixel(1399, 100), fixture_ball_rgb(1, 0));
    EXPECT_EQ(pixmap_pixel(1600, 100), fixture_ball_rgb(1, 0)) << "the ball's last column is filled over";
    EXPECT_EQ(pixmap_pixel(1601, 100), fixture_cell_rgb());
    EXPECT_EQ(pixmap_pixel(100, 1399), fixture_ball_rgb(2, 0));
    EXPECT_EQ(pixmap_pixel(100, 1600), fixture_ball_rgb(2, 0)) << "the ball's last row is filled over";
    EXPECT_EQ(pixmap_pixel(100, 1601), fixture_cell_rgb());
    current_theme = old_theme;
    draw_next_balls();
    theme_free(t);
    load({"1........", "........."}, {4, 5, 6});
}

TEST_F(PlayTest, MoveWithARouteBringsTheAnnouncedBalls)
{
    load({"1........", "........."}, {4, 5, 6});
    activate_cell(0, 0);
    activate_cell(8, 1);
    EXPECT_FALSE(gfx_is_jumping());
    EXPECT_EQ(board_get_at_xy(8, 1), 1);
    // The vacated cell may have received one of the new balls.
    const gint left = board_get_at_xy(0, 0);
    EXPECT_NE(left, 1);
    EXPECT_EQ(cell_pixel(0, 0), left ? fixture_ball_rgb(left, 0) : fixture_cell_rgb());
    EXPECT_EQ(window_cell_pixel(8, 1), fixture_ball_rgb(1, 0));
    EXPECT_TRUE(undo_sensitive());
    std::vector<gint> arrived;
    for (gint n = 0; n < 18; n++)
        if (n != 17 && board_get_at_node(n))
            arrived.push_back(board_get_at_node(n));
    std::sort(arrived.begin(), arrived.end());
    EXPECT_EQ(arrived, (std::vector<gint>{4, 5, 6}));
    // New next colours are announced and shown.
    for (gint i = 0; i < 3; i++)
        EXPECT_EQ(gtk_image_get_pixbuf(GTK_IMAGE(gfx_get_next_image(i))),
                  current_theme->balls[next_get(i) - 1].small.pixbuf);
}

TEST_F(PlayTest, MoveWithoutARouteDoesNothing)
{
    load({"1.2......", "22......."}, {4, 5, 6});
    timer_set_limit(60);
    timer_set_start_time(time(NULL) - 10);
    const auto before = board();
    activate_cell(0, 0);
    activate_cell(8, 1);
    EXPECT_TRUE(gfx_is_jumping());
    EXPECT_EQ(board(), before);
    EXPECT_FALSE(undo_sensitive());
    EXPECT_LE(timer_get_remaining(), 50);
    // No ball selected: a click on an empty cell is nothing either.
    stop_jump();
    activate_cell(1, 0);
    EXPECT_EQ(board(), before);
}

// A move after a search for it goes by the board as it is then: a route
// that is blocked since may give way to another, or to none.
TEST_F(PlayTest, MoveBallGoesByTheBoardAsItIsNow)
{
    // The only shortest route from (0, 0) to (4, 0) is along the top row.
    load({"1........", "........."}, {4, 5, 6});
    ASSERT_TRUE(is_reachable(0, 4));
    board_set_at_node(2, 3); // on that route; the row below leads round it
    move_ball(0, 4);
    EXPECT_EQ(board_get_at_node(4), 1);
    EXPECT_EQ(board_get_at_node(0), 0);

    load({"1........", "........."}, {4, 5, 6});
    ASSERT_TRUE(is_reachable(0, 4));
    board_set_at_node(3, 2); // the target walled in
    board_set_at_node(5, 2);
    board_set_at_node(13, 2);
    EXPECT_DEATH(move_ball(0, 4), "move_ball: no free route from node 0 to node 4");
    // Nodes off the board, just past its last cell.
    EXPECT_DEATH(move_ball(0, 18), "move_ball: no free route from node 0 to node 18");
    EXPECT_DEATH(move_ball(18, 1), "move_ball: no free route from node 18 to node 1");
    EXPECT_EQ(board_get_at_node(0), 1);
}

TEST_F(PlayTest, LinesAreRemovedAndScored)
{
    struct Case { std::vector<std::string> rows; gint tx, ty; gint hints; gint removed; gint score; };
    // The ball at (8, 8) moves to (tx, ty).
    const std::vector<Case> cases = {
        {{"1111.....", ".........", ".........", ".........", ".........", ".........", ".........", ".........", "........1"}, 4, 0, 1, 5, 10},
        {{"1111.....", ".........", ".........", ".........", ".........", ".........", ".........", ".........", "........1"}, 4, 0, 0, 5, 11},
        {{"11111....", ".........", ".........", ".........", ".........", ".........", ".........", ".........", "........1"}, 5, 0, 1, 6, 12},
        {{"....1....", "....1....", "....1....", "....1....", "1111.....", ".........", ".........", ".........", "........1"}, 4, 4, 1, 9, 42},
        {{"....1....", "....1....", "....1....", "....1....", "1111.....", ".........", ".........", ".........", "........1"}, 4, 4, 0, 9, 43},
    };
    for (const Case &c : cases) {
        pref_set_show_hints(c.hints);
        load(c.rows, {2, 3, 4}, 7);
        game_set_hi_score(0);
        const gint free_before = game_count_free_cells();
        activate_cell(8, 8);
        activate_cell(c.tx, c.ty);
        EXPECT_EQ(game_count_free_cells(), free_before + c.removed) << c.score;
        EXPECT_EQ(game_get_score(), 7 + c.score);
        EXPECT_EQ(game_get_hi_score(), 7 + c.score);
        EXPECT_EQ(label_text(mw_get_user_score_label()), "Your score: " + std::to_string(7 + c.score));
        EXPECT_EQ(label_text(mw_get_hi_score_label()), "Hi-score: " + std::to_string(7 + c.score));
        EXPECT_EQ(cell_pixel(c.tx, c.ty), fixture_cell_rgb());
        EXPECT_EQ(window_cell_pixel(0, 0), fixture_cell_rgb());
        EXPECT_EQ(next_colours(), (std::vector<gint>{2, 3, 4})) << "no turn after a removal";
    }
}

TEST_F(PlayTest, AScoreNearTheLimitStaysAtTheLimit)
{
    // A loaded game's score close to the 32-bit limit, then a line of five
    // (10 points with the preview shown).
    struct Case { gint before, after; };
    const Case cases[] = {{G_MAXINT32 - 10, G_MAXINT32}, {G_MAXINT32 - 9, G_MAXINT32}, {G_MAXINT32, G_MAXINT32},
                          {G_MAXINT32 - 11, G_MAXINT32 - 1}};
    pref_set_show_hints(1);
    for (const Case &c : cases) {
        load({"1111.....", ".........", ".........", ".........", ".........", ".........", ".........", ".........",
              "........1"},
             {2, 3, 4}, c.before);
        activate_cell(8, 8);
        activate_cell(4, 0);
        EXPECT_EQ(game_get_score(), c.after) << c.before;
        EXPECT_EQ(game_get_hi_score(), c.after) << c.before;
        EXPECT_EQ(label_text(mw_get_user_score_label()), "Your score: " + std::to_string(c.after));
    }
}

TEST_F(PlayTest, UndoRestoresBoardNextColoursAndScores)
{
    load({"1111.....", ".........", "........1"}, {2, 3, 4}, 3);
    game_set_hi_score(5);
    mw_set_hi_score(5);
    const auto before = board();
    activate_cell(8, 2);
    activate_cell(4, 0);
    ASSERT_EQ(game_get_score(), 13);
    ASSERT_EQ(game_get_hi_score(), 13);
    activate_cell(1, 2); // no ball there: nothing
    undo_move();
    EXPECT_EQ(board(), before);
    EXPECT_EQ(next_colours(), (std::vector<gint>{2, 3, 4}));
    EXPECT_EQ(game_get_score(), 3);
    EXPECT_EQ(game_get_hi_score(), 5);
    EXPECT_EQ(label_text(mw_get_hi_score_label()), "Hi-score: 5");
    EXPECT_FALSE(undo_sensitive());
    EXPECT_EQ(cell_pixel(8, 2), fixture_ball_rgb(1, 0));
    EXPECT_EQ(window_cell_pixel(4, 0), fixture_cell_rgb());

    // A move bringing new balls is taken back with them, and the preview too.
    activate_cell(8, 2);
    activate_cell(8, 1);
    undo_move();
    EXPECT_EQ(board(), before);
    for (gint i = 0; i < 3; i++)
        EXPECT_EQ(gtk_image_get_pixbuf(GTK_IMAGE(gfx_get_next_image(i))), current_theme->balls[i + 1].small.pixbuf);
}

TEST_F(PlayTest, UndoTakesBackOneMoveOnceByMenuOrAccelerator)
{
    GtkAction *undo = gtk_action_group_get_action(menu_get_action_group(), "Undo");
    auto control_u = [] {
        return gtk_accel_groups_activate(G_OBJECT(mw_get_window()), GDK_u, GDK_CONTROL_MASK);
    };
    load({"1........", "........."}, {4, 5, 6}, 7);
    const auto loaded = board();

    // Before any move nothing can be undone, whichever way it is asked.
    EXPECT_FALSE(gtk_action_is_sensitive(undo));
    EXPECT_FALSE(control_u());
    undo_move();
    EXPECT_EQ(board(), loaded);
    EXPECT_EQ(game_get_score(), 7);

    activate_cell(0, 0);
    activate_cell(1, 1);
    ASSERT_NE(board(), loaded);
    EXPECT_TRUE(gtk_action_is_sensitive(undo));
    EXPECT_TRUE(control_u());
    EXPECT_EQ(board(), loaded);
    EXPECT_FALSE(gtk_action_is_sensitive(undo));

    // A turn the clock plays afterwards cannot be taken back with the old
    // snapshot.
    new_turn(rules_get_next(), FALSE);
    const auto timed = board();
    ASSERT_NE(timed, loaded);
    EXPECT_FALSE(control_u());
    undo_move();
    EXPECT_EQ(board(), timed);
    EXPECT_EQ(game_get_score(), 7);
    EXPECT_FALSE(undo_sensitive());
}

TEST_F(PlayTest, GameOverOffersTheHallOfFameOnlyForAPlace)
{
    struct Case { const char *what; gint score; bool readable; gint entries; gboolean dialog; };
    const Case cases[] = {
        {"score 0, few entries", 0, true, 3, FALSE},
        {"score 1, few entries", 1, true, 3, TRUE},
        {"score 40, ten entries down to 40", 40, true, 10, FALSE},
        {"score 41, ten entries down to 40", 41, true, 10, TRUE},
        {"unreadable score file", 0, false, 0, TRUE},
    };
    for (const Case &c : cases) {
        std::vector<std::string> lines;
        for (gint i = 0; i < c.entries; i++)
            lines.push_back("p\t" + std::to_string(130 - 10 * i) + "\tMon Jan 01 10:00 2024\t0909070305\n");
        load_full(3);
        game_set_hi_score(200);
        mw_set_user_score(c.score);
        if (c.readable)
            write_score_file(lines);
        else
            remove_score_file();
        new_turn(rules_get_next(), FALSE);
        pump_events();
        EXPECT_EQ(!find_windows("quorb_Inputname").empty(), bool(c.dialog)) << c.what;
        // A new game follows at once; the best score stays.
        EXPECT_EQ(game_count_free_cells(), 81 - 5) << c.what;
        EXPECT_EQ(game_get_score(), 0);
        EXPECT_EQ(game_get_hi_score(), 200);
        EXPECT_FALSE(undo_sensitive());
        close_dialogs();
    }
}

TEST_F(PlayTest, SecondGameOverWithANameDialogOpen)
{
    remove_score_file();
    for (gint round = 0; round < 2; round++) {
        load_full(3);
        mw_set_user_score(5 + round);
        new_turn(rules_get_next(), FALSE);
    }
    pump_events();
    auto dialogs = find_windows("quorb_Inputname");
    ASSERT_FALSE(dialogs.empty());
    // Closing one dialog and confirming what is left must not touch a gone window.
    gtk_widget_destroy(GTK_WIDGET(dialogs[0]));
    pump_events();
    {
        DialogCloser closer;
        for (GtkWindow *w : find_windows("quorb_Inputname"))
            gtk_window_activate_default(w);
        pump_events(100);
    }
    EXPECT_EQ(game_count_free_cells(), 81 - 5);
}

TEST_F(PlayTest, FourFreeCellsPlayTheTurn)
{
    load_full(4);
    new_turn(rules_get_next(), FALSE);
    EXPECT_EQ(game_count_free_cells(), 1);
}

TEST_F(PlayTest, TimeLimitPlaysATurnFromTheTick)
{
    GtkWidget *label = mw_get_time_label();
    struct Case { gint limit; gint ago; const char *text; };
    const Case cases[] = {{-1, 0, ""}, {90, 0, "Remaining time: 01:30"}, {3600, 0, "Remaining time: 60:00"}};
    // A tick that spans the turn of a second shows a second less: it is
    // set up and played again.
    auto tick_within_a_second = [label](const std::function<void()> &set_up) {
        for (int attempt = 0; attempt < 5; attempt++) {
            set_up();
            const time_t before = time(NULL);
            mw_status_tick(label);
            if (time(NULL) == before)
                return;
        }
    };
    for (const Case &c : cases) {
        tick_within_a_second([&] {
            timer_set_limit(c.limit);
            timer_set_start_time(time(NULL) - c.ago);
        });
        EXPECT_EQ(label_text(label), c.text);
    }
    tick_within_a_second([this] {
        load({"1........", "........."}, {4, 5, 6});
        activate_cell(0, 0);
        timer_set_limit(2);
        timer_set_start_time(time(NULL) - 3);
    });
    EXPECT_EQ(game_count_free_cells(), 18 - 4);
    EXPECT_EQ(label_text(label), "Remaining time: 00:02");
    EXPECT_TRUE(gfx_is_jumping()) << "the selection stays";
    EXPECT_FALSE(undo_sensitive());
}

TEST_F(PlayTest, RemovalOfTheJumpingBallEndsTheSelection)
{
    load({"1111.1...", "........."}, {4, 5, 6});
    activate_cell(5, 0);
    pump_events(150);
    // As if a turn's new ball completed the line through the selected ball.
    board_set_at_xy(4, 0, 1);
    EXPECT_EQ(destroy_lines(FALSE), 6);
    EXPECT_FALSE(gfx_is_jumping());
    EXPECT_EQ(cell_pixel(5, 0), fixture_cell_rgb());
    EXPECT_EQ(window_cell_pixel(5, 0), fixture_cell_rgb());
    const auto before = board();
    activate_cell(0, 1);
    EXPECT_EQ(board(), before);
    EXPECT_FALSE(undo_sensitive());

    // A cell emptied behind the animation's back ends it at the next step.
    load({"1........", "........."}, {4, 5, 6});
    activate_cell(0, 0);
    board_set_at_xy(0, 0, 0);
    pump_events(250);
    EXPECT_FALSE(gfx_is_jumping());
    EXPECT_EQ(cell_pixel(0, 0), fixture_cell_rgb());
}

TEST_F(PlayTest, InputLockBlocksSelectionButNotTheCursor)
{
    load({"1........", "........."}, {4, 5, 6});
    lock_actions(TRUE);
    EXPECT_FALSE(gtk_action_group_get_sensitive(menu_get_action_group()));
    press_key(GDK_space);
    press_button(1, 5, 5);
    EXPECT_FALSE(gfx_is_jumping());
    press_key(GDK_Right);
    gint x, y;
    gfx_get_cursor(&x, &y);
    EXPECT_EQ(x, 1);
    lock_actions(FALSE);
    EXPECT_TRUE(gtk_action_group_get_sensitive(menu_get_action_group()));
    press_key(GDK_Left);
    press_key(GDK_Return);
    EXPECT_TRUE(gfx_is_jumping());
    // Space at the cursor moves the selected ball there.
    press_key(GDK_KP_Page_Down);
    press_key(GDK_KP_Space);
    EXPECT_EQ(board_get_at_xy(1, 1), 1);
}

TEST_F(PlayTest, MouseButtonsAndPositions)
{
    load({".........", "......1.."}, {4, 5, 6});
    press_button(3, 65, 15);
    press_button(1, 65, 15, GDK_2BUTTON_PRESS);
    EXPECT_FALSE(gfx_is_jumping());
    press_button(1, 69.9, 19.9); // pixels 60..69, 10..19: cell (6, 1)
    ASSERT_TRUE(gfx_is_jumping());
    EXPECT_EQ(gfx_get_selected_node(), 15);
    gint x, y;
    gfx_get_cursor(&x, &y);
    EXPECT_EQ(x, 0) << "clicks do not move the cursor";
    press_button(1, 0, 0);
    EXPECT_EQ(board_get_at_xy(0, 0), 1);
}

TEST_F(PlayTest, KeyboardCursorInEightDirections)
{
    load({".........", ".........", ".........", ".........", "........."}, {4, 5, 6});
    struct Case { gint sx, sy; guint key; gint ex, ey; };
    const Case cases[] = {
        {3, 2, GDK_Left, 2, 2},        {3, 2, GDK_KP_Left, 2, 2},       {0, 2, GDK_Left, 0, 2},
        {3, 2, GDK_Right, 4, 2},       {8, 2, GDK_KP_Right, 8, 2},      {3, 2, GDK_Up, 3, 1},
        {3, 0, GDK_KP_Up, 3, 0},       {3, 2, GDK_Down, 3, 3},          {3, 4, GDK_KP_Down, 3, 4},
        {3, 2, GDK_KP_Home, 2, 1},     {0, 3, GDK_KP_Home, 0, 2},       {0, 0, GDK_KP_Home, 0, 0},
        {3, 2, GDK_KP_End, 2, 3},      {3, 4, GDK_KP_End, 2, 4},        {3, 2, GDK_KP_Page_Up, 4, 1},
        {8, 0, GDK_KP_Page_Up, 8, 0},  {3, 2, GDK_KP_Page_Down, 4, 3},  {8, 4, GDK_KP_Page_Down, 8, 4},
        {8, 3, GDK_KP_Page_Down, 8, 4}, {3, 2, GDK_KP_4, 3, 2},         {3, 2, GDK_a, 3, 2},
    };
    for (const Case &c : cases) {
        set_cursor(c.sx, c.sy);
        press_key(c.key);
        gint x, y;
        gfx_get_cursor(&x, &y);
        EXPECT_EQ(x, c.ex) << c.sx << "," << c.sy << " key " << c.key;
        EXPECT_EQ(y, c.ey) << c.sx << "," << c.sy << " key " << c.key;
    }
    set_cursor(9, 0);
    set_cursor(0, -1);
    gint x, y;
    gfx_get_cursor(&x, &y);
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, 2);
}

TEST_F(PlayTest, ReinitBoardLimitsDestroyAndNextAndPullsTheCursorIn)
{
    set_cursor(8, 7);
    const gint old = rules_get_next();
    rules_set(4, 4, 7, 20, 20);
    reinit_board(NULL, NULL, 0, old);
    EXPECT_EQ(rules_get_destroy(), 15);
    EXPECT_EQ(rules_get_next(), 15);
    gint x, y;
    gfx_get_cursor(&x, &y);
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, 3);
    EXPECT_EQ(game_count_free_cells(), 1);
    EXPECT_EQ(gfx_get_next_image_count(), 15);
    GtkRequisition req;
    gtk_widget_size_request(mw_get_da(), &req);
    EXPECT_EQ(req.width, 40);
    EXPECT_EQ(req.height, 40);
}

TEST_F(PlayTest, LoadedGameShowsNextColourZeroAsAnEmptyPicture)
{
    write_score_file({"p\t90\tMon Jan 01 10:00 2024\t0909070305\n"});
    rules_set(9, 9, 7, 5, 5); // preview built for 5
    reinit_board(NULL, NULL, 0, 3);
    const gint old = rules_get_next();
    rules_set(9, 9, 7, 3, 5);
    std::vector<gint> cells(81, 0), next = {0, 2, 0};
    cells[40] = 3;
    reinit_board(cells.data(), next.data(), 25, old);
    ASSERT_EQ(gfx_get_next_image_count(), 3);
    EXPECT_EQ(gtk_image_get_storage_type(GTK_IMAGE(gfx_get_next_image(0))), GTK_IMAGE_EMPTY);
    EXPECT_EQ(gtk_image_get_pixbuf(GTK_IMAGE(gfx_get_next_image(1))), current_theme->balls[1].small.pixbuf);
    EXPECT_EQ(gtk_image_get_storage_type(GTK_IMAGE(gfx_get_next_image(2))), GTK_IMAGE_EMPTY);
    draw_next_balls();
    EXPECT_EQ(gtk_image_get_storage_type(GTK_IMAGE(gfx_get_next_image(2))), GTK_IMAGE_EMPTY);
    EXPECT_EQ(game_get_score(), 25);
    EXPECT_EQ(game_get_hi_score(), 90);
    EXPECT_FALSE(undo_sensitive());
    EXPECT_EQ(cell_pixel(4, 4), fixture_ball_rgb(3, 0));
}

TEST_F(PlayTest, DestroyedPreviewImagesAreForgotten)
{
    // As when the main window goes and takes the preview with it.
    ASSERT_EQ(gfx_get_next_image_count(), 3);
    gtk_widget_destroy(gfx_get_next_image(1));
    EXPECT_EQ(gfx_get_next_image_count(), 2);
    // Rebuilding the preview touches only live images.
    init_board_area(-1, TRUE);
    ASSERT_EQ(gfx_get_next_image_count(), 3);
    for (gint i = 0; i < 3; i++)
        EXPECT_EQ(gtk_image_get_pixbuf(GTK_IMAGE(gfx_get_next_image(i))), current_theme->balls[next_get(i) - 1].small.pixbuf);
}

TEST_F(PlayTest, OnlyChangedCellsAreRendered)
{
    load({"1........", "........."}, {4, 5, 6});
    guint64 before = gfx_get_render_count();
    draw_board();
    EXPECT_EQ(gfx_get_render_count(), before);
    activate_cell(0, 0);
    activate_cell(8, 1);
    // The two cells of the move and the three new balls.
    EXPECT_EQ(gfx_get_render_count() - before, 5u);

    // A new theme (larger cells) and a new pixmap redraw everything: the
    // empty cells in one fill, each ball rendered.
    MarlTheme *old_theme = current_theme;
    MarlTheme *big = make_fixture_theme(9, 14, 8, {100, 300}, 9);
    current_theme = big;
    before = gfx_get_render_count();
    init_board_area(0, TRUE);
    EXPECT_EQ(gfx_get_render_count() - before, guint64(18 - game_count_free_cells()));
    settle_board();
    for (gint y = 0; y < 2; y++)
        for (gint x = 0; x < 9; x++) {
            const gint c = board_get_at_xy(x, y);
            Rgb want = c ? fixture_ball_rgb(c, 0) : fixture_cell_rgb();
            want.b = guchar(want.b + 9);
            EXPECT_EQ(cell_pixel(x, y), want) << x << "," << y;
            EXPECT_EQ(window_cell_pixel(x, y), want) << x << "," << y;
            // The cell's corner is the cell image, ball or not.
            Rgb corner = fixture_cell_rgb();
            corner.b = guchar(corner.b + 9);
            EXPECT_EQ(pixmap_pixel(x * 14, y * 14 + 13), corner) << x << "," << y;
        }
    // (0, 0) is empty unless a new ball landed in the vacated cell.
    const gint left = board_get_at_xy(0, 0);
    Rgb cell = left ? fixture_ball_rgb(left, 0) : fixture_cell_rgb();
    cell.b = guchar(cell.b + 9);
    GtkRequisition req;
    gtk_widget_size_request(mw_get_da(), &req);
    EXPECT_EQ(req.width, 9 * 14);
    current_theme = old_theme;
    theme_free(big);
    init_board_area(0, TRUE);

    // Exposure restores the window from the pixmap without rendering.
    settle_board();
    GdkWindow *win = mw_get_da()->window;
    gdk_draw_rectangle(win, mw_get_da()->style->white_gc, TRUE, 0, 0, 30, 30);
    before = gfx_get_render_count();
    gdk_window_invalidate_rect(win, NULL, FALSE);
    gdk_window_process_updates(win, FALSE);
    EXPECT_EQ(window_cell_pixel(0, 0), cell_pixel(0, 0));
    EXPECT_EQ(window_cell_pixel(2, 1), cell_pixel(2, 1));
    EXPECT_EQ(gfx_get_render_count(), before);
}

TEST_F(PlayTest, BallImagesAreCentredInTheirCells)
{
    // Cells of 10 pixels; balls of 6 sit at pixels 2..7, balls of 5 at 2..6
    // (the odd pixel to the right and below).
    struct Case { gint ball, first, last; };
    const Case cases[] = {{6, 2, 7}, {5, 2, 6}};
    MarlTheme *old_theme = current_theme;
    for (const Case &c : cases) {
        MarlTheme *t = make_fixture_theme(9, 10, c.ball, {100, 300});
        current_theme = t;
        load({".........", "....3...."}, {1, 2, 3});
        const gint x0 = 40, y0 = 10;
        for (gint y = 0; y < 10; y++)
            for (gint x = 0; x < 10; x++) {
                const bool on_ball = x >= c.first && x <= c.last && y >= c.first && y <= c.last;
                EXPECT_EQ(pixmap_pixel(x0 + x, y0 + y), on_ball ? fixture_ball_rgb(3, 0) : fixture_cell_rgb())
                    << "ball " << c.ball << " pixel " << x << "," << y;
            }
        current_theme = old_theme;
        draw_next_balls(); // the preview lets go of the freed theme's pictures
        theme_free(t);
    }
    init_board_area(0, TRUE);
}

TEST_F(PlayTest, LoadingAGameWithAsManyNextBallsShowsItsNextColours)
{
    load({"1........", "........."}, {1, 2, 3});
    load({"1........", "........."}, {4, 5, 6});
    ASSERT_EQ(gfx_get_next_image_count(), 3);
    for (gint i = 0; i < 3; i++)
        EXPECT_EQ(gtk_image_get_pixbuf(GTK_IMAGE(gfx_get_next_image(i))), current_theme->balls[3 + i].small.pixbuf) << i;
}

TEST_F(PlayTest, ThemeWithFewerJumpImagesTakesOverAJump)
{
    MarlTheme *old_theme = current_theme;
    MarlTheme *three = make_fixture_theme(9, 10, 6, {100, 100, 100});
    MarlTheme *two = make_fixture_theme(9, 10, 6, {100, 300});
    current_theme = three;
    load({"2........", "........."}, {1, 1, 1});
    activate_cell(0, 0);
    const gint64 until = g_get_monotonic_time() + G_USEC_PER_SEC;
    while (gfx_get_jump_phase() != 2 && g_get_monotonic_time() < until)
        pump_events(5);
    ASSERT_EQ(gfx_get_jump_phase(), 2); // the next step would show the third image
    // As the Preferences window applies a theme, but without resetting the phase.
    current_theme = two;
    init_board_area(0, TRUE);
    // The pending step starts the new theme's cycle from its first image,
    // then waits that image's own 300 ms: no third image, no delay past the two.
    const auto seen = watch_jump(0, 0, 700);
    std::vector<gint> phases;
    for (const auto &p : seen)
        if (p.phase != -1) // -1: not drawn since the new pixmap
            phases.push_back(p.phase);
    ASSERT_GE(phases.size(), 2u);
    EXPECT_EQ(phases[0], 1);
    EXPECT_EQ(phases[1], 2);
    for (gint p : phases) {
        EXPECT_GE(p, 1); // never the still image, nor a picture the record does not match
        EXPECT_LE(p, 2);
    }
    const Shown *first = NULL, *second = NULL;
    for (const auto &p : seen) {
        if (p.phase == 1 && !first)
            first = &p;
        if (p.phase == 2 && first && !second)
            second = &p;
    }
    EXPECT_NE(second, nullptr) << "no second image after the first";
    if (second) {
        EXPECT_GE(second->from - first->to, 285 * 1000);
        EXPECT_LT(second->to - first->from, 550 * 1000);
    }
    stop_jump();
    current_theme = old_theme;
    draw_next_balls(); // the preview lets go of the freed themes' pictures
    theme_free(three);
    theme_free(two);
    init_board_area(0, TRUE);
}

TEST_F(PlayTest, BoardLargerThanTheScreenIsCompleteInThePixmap)
{
    // 99 x 99 cells of 20 pixels: most of the pixmap lies beyond the
    // screen, so its empty cells are laid down later than its balls.
    MarlTheme *old_theme = current_theme;
    MarlTheme *t = make_fixture_theme(9, 20, 12, {100, 300});
    current_theme = t;
    std::vector<std::string> rows(99, std::string(99, '.'));
    const gint balls[][3] = {{0, 0, 1}, {98, 98, 2}, {50, 60, 3}, {97, 3, 4}, {2, 95, 5}};
    for (const auto &b : balls)
        rows[size_t(b[1])][size_t(b[0])] = char('0' + b[2]);
    const guint64 before = gfx_get_render_count();
    load(rows, {1, 2, 3});
    EXPECT_EQ(gfx_get_render_count() - before, 5u) << "only the balls are rendered";
    for (const auto &b : balls) {
        EXPECT_EQ(pixmap_pixel(b[0] * 20 + 10, b[1] * 20 + 10), fixture_ball_rgb(b[2], 0)) << b[0] << "," << b[1];
        EXPECT_EQ(pixmap_pixel(b[0] * 20 + 1, b[1] * 20 + 1), fixture_cell_rgb()) << b[0] << "," << b[1];
    }
    for (gint n = 0; n < 99 * 99; n += 97) {
        const gint x = n % 99, y = n / 99;
        if (board_get_at_xy(x, y) == 0) {
            EXPECT_EQ(pixmap_pixel(x * 20 + 10, y * 20 + 10), fixture_cell_rgb()) << x << "," << y;
        }
    }
    current_theme = old_theme;
    draw_next_balls(); // the preview lets go of the freed theme's pictures
    theme_free(t);
    load({"1........", "........."}, {4, 5, 6});
}

} // namespace
