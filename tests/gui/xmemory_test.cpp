// An X server short of memory: a board pixmap it cannot give refuses the
// change of theme or rules that asked for it, says why, and the game goes on
// as it was. ctest runs SmallXServerTest against a server with a little room
// only; ServerShortAfterTheProbeTest limits its server itself, to just the
// room for the new board pixmap, so that the probe passes and what the
// window needs next fails.
#include <gtest/gtest.h>

#include <glib/gstdio.h>
#include <sys/resource.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "game.h"
#include "gfx.h"
#include "gfx_turn.h"
#include "gui_support.h"
#include "mainmenu.h"
#include "mainwin.h"
#include "play_support.h"
#include "prefs.h"
#include "resources.h"
#include "rulesdialog.h"
#include "save_text.h"
#include "savedialog.h"
#include "tempdir.h"
#include "theme.h"
#include "turn.h"

namespace {

class XMemoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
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
        timer_set_limit(-1);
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
        // The count of next balls is read before rules_set() replaces it, since reinit_board() is
        // passed the old one.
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
        // The pixmap must measure cells times cell size: 30 x 30 cells of 96 pixels give 2880 x
        // 2880. A refused change that had altered only the rules or only the theme would break
        // this match.
        gint pw = 0, ph = 0;
        gdk_drawable_get_size(gfx_get_board_pixmap(), &pw, &ph);
        EXPECT_EQ(pw, w * theme_get_width());
        EXPECT_EQ(ph, h * theme_get_height());
        EXPECT_EQ(rules_get_width(), w);
        EXPECT_EQ(rules_get_height(), h);
        gint ball = 0;
        // Cells are numbered row by row, so in a game 9 wide node 20 is column 2, row 2. The
        // search has no end of its own: the board must hold at least one ball.
        while (board_get_at_node(ball) == 0)
            ball++;
        gint colour = -1, phase = -1;
        settle_board();
        ASSERT_TRUE(gfx_get_cell_shown(ball % w, ball / w, &colour, &phase));
        EXPECT_EQ(colour, board_get_at_node(ball));
        activate_cell(ball % w, ball / w);
        EXPECT_TRUE(gfx_is_jumping());
        // The jump is ended so that the next call of this helper, or TearDown, starts with no ball
        // selected by this one.
        stop_jump();
    }

    std::vector<gint> board() const
    {
        const gint *cells = game_board_cells();
        return cells ? std::vector<gint>(cells, cells + rules_get_width() * rules_get_height()) : std::vector<gint>{};
    }

    // Where a refused change finds the game: a move made, a ball selected
    // since, and with a clock, 10 of the turn's 60 seconds gone.
    struct MoveMade {
        std::vector<gint> board_before; // the move's
        gint score_before = 0;
        gint selected = -1;
        bool clock = false;
    };

    // Moves the first ball that has a free cell to go to, then selects the
    // first ball, which jumps; with clock, a time limit runs.
    void move_and_select(MoveMade *made, bool clock)
    {
        const gint w = rules_get_width(), cells = w * rules_get_height();
        made->board_before = board();
        made->score_before = game_get_score();
        bool moved = false;
        for (gint from = 0; from < cells && !moved; from++)
            for (gint to = 0; board_get_at_node(from) != 0 && to < cells && !moved; to++)
                if (board_get_at_node(to) == 0 && is_reachable(from, to)) {
                    activate_cell(from % w, from / w);
                    activate_cell(to % w, to / w);
                    moved = true;
                }
        ASSERT_TRUE(moved);
        ASSERT_TRUE(game_has_undo());
        ASSERT_NE(board(), made->board_before);
        made->selected = 0;
        while (board_get_at_node(made->selected) == 0)
            made->selected++;
        activate_cell(made->selected % w, made->selected / w);
        ASSERT_TRUE(gfx_is_jumping());
        made->clock = clock;
        if (clock) {
            timer_set_limit(60);
            timer_set_start_time(time(NULL) - 10);
        }
    }

    // The game goes on from the move as it would have without the change:
    // the turn's clock (if any) runs on, the ball selected still jumps, and Undo
    // takes the move back.
    void expect_move_and_selection_kept(const MoveMade &made)
    {
        if (made.clock) {
            EXPECT_LE(timer_get_remaining(), 50) << "the turn's clock goes on";
        }
        EXPECT_TRUE(gfx_is_jumping()) << "the ball stays selected";
        EXPECT_EQ(gfx_get_selected_node(), made.selected);
        const gint phase = gfx_get_jump_phase();
        const gint64 until = g_get_monotonic_time() + 2 * G_USEC_PER_SEC;
        while (gfx_is_jumping() && gfx_get_jump_phase() == phase && g_get_monotonic_time() < until)
            pump_events(10);
        EXPECT_NE(gfx_get_jump_phase(), phase) << "and goes on jumping";
        GtkAction *undo = gtk_action_group_get_action(menu_get_action_group(), "Undo");
        EXPECT_TRUE(gtk_action_is_sensitive(undo));
        gtk_action_activate(undo);
        EXPECT_EQ(board(), made.board_before) << "Undo takes back the move";
        EXPECT_EQ(game_get_score(), made.score_before);
    }
};

// The rules window with a board of 99 x 99 cells entered, and OK pressed
// once before_ok has run.
void rules_99_ok(const std::function<void()> &before_ok = [] {})
{
    rules_dialog();
    pump_events();
    GtkWidget *window = find_window_titled("Game rules");
    ASSERT_NE(window, nullptr);
    std::vector<GtkWidget *> spins = find_descendants(window, GTK_TYPE_SPIN_BUTTON);
    ASSERT_EQ(spins.size(), 5u);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(spins[0]), 99);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(spins[1]), 99);
    ASSERT_NO_FATAL_FAILURE(before_ok());
    gtk_button_clicked(GTK_BUTTON(find_button(window, "OK")));
    pump_events();
}

// A saved game of 99 x 99 cells, the load window on it, and "Load game"
// pressed once before_load has run; the save is removed afterwards.
void load_99_game(const std::function<void()> &before_load = [] {})
{
    std::vector<int> values(99 * 99 + 3, 0);
    values[0] = 1, values[99 * 99] = 2, values[99 * 99 + 1] = 3, values[99 * 99 + 2] = 4;
    const std::string save = play_dir() + "/.quorb/2020-01-02-030405.sav";
    ASSERT_TRUE(write_file(save, save_text("9999070305", "0000000010", values)));
    save_load_window(FALSE);
    pump_events();
    std::vector<GtkWindow *> loads = find_windows("quorb_Load");
    ASSERT_EQ(loads.size(), 1u);
    ASSERT_NO_FATAL_FAILURE(before_load());
    gtk_button_clicked(GTK_BUTTON(find_button(GTK_WIDGET(loads[0]), "Load game")));
    pump_events();
    g_unlink(save.c_str());
}

class SmallXServerTest : public XMemoryTest {
protected:
    void SetUp() override
    {
        // The room ctest's gui_small_x_tests leaves: a board of 99 x 99 cells
        // of "Big" (90 MB) fits, of "Huge" (361 MB) not.
        if (!g_getenv("QUORB_TEST_X_HEADROOM_MB"))
            GTEST_SKIP() << "needs an X server short of memory (ctest's gui_small_x_tests)";
        XMemoryTest::SetUp();
    }
};

TEST_F(SmallXServerTest, ThemeWhoseBoardTheServerCannotGiveIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(play_with("Big", 99, 99));
    // Comparing the pointer later shows that the very same theme object stayed in use, not a
    // second load of "Big".
    const MarlTheme *big = current_theme;
    for (const char *button : {"OK", "Apply"}) {
        SCOPED_TRACE(button);
        // A new closer for each button starts with no texts, so the count of 1 below belongs to
        // this round alone.
        DialogCloser closer;
        ASSERT_NO_FATAL_FAILURE(choose_theme_in_preferences("Huge", button));
        ASSERT_EQ(closer.texts().size(), 1u);
        // A "Huge" cell is 96 pixels wide, and 99 x 96 = 9504. At 4 bytes a pixel that makes about
        // 361 MB.
        EXPECT_EQ(closer.texts()[0], "Not enough X server memory for the 9504 x 9504 pixel board of theme \"Huge\"!\n"
                                     "The game goes on with \"Big\".\n");
        EXPECT_EQ(current_theme, big);
        EXPECT_STREQ(pref_get_theme_name(), "Big");
        EXPECT_NE(rc_text().find("theme_name=Big\n"), std::string::npos) << rc_text();
        ASSERT_NO_FATAL_FAILURE(expect_play_goes_on(99, 99));
    }
    // A board the server has room for takes the theme as ever.
    const gint old = rules_get_next();
    // At 96 pixels a cell this board is 2880 x 2880, about 33 MB at 4 bytes a pixel, well below
    // the 90 MB that fits.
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
    ASSERT_NO_FATAL_FAILURE(rules_99_ok());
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
    DialogCloser closer;
    ASSERT_NO_FATAL_FAILURE(load_99_game());
    ASSERT_EQ(closer.texts().size(), 1u);
    EXPECT_EQ(closer.texts()[0], "Not enough X server memory for the 9504 x 9504 pixel board of a 99 x 99 game!\n"
                                 "The game goes on as it was.\n");
    EXPECT_EQ(std::vector<gint>(game_board_cells(), game_board_cells() + 81), before) << "the game is the same";
    ASSERT_NO_FATAL_FAILURE(expect_play_goes_on(9, 9));
}

// The X server of the test, its address space limited for a while to what
// it has now and a little more; the limit it had comes back at the end.
class ServerRoom {
public:
    ServerRoom()
    {
        const char *pid = g_getenv("QUORB_TEST_X_PID");
        pid_ = pid ? pid_t(atoi(pid)) : 0;
        ok_ = pid_ > 0 && prlimit(pid_, RLIMIT_AS, NULL, &old_) == 0;
    }
    ~ServerRoom() { restore(); }
    void restore()
    {
        if (ok_)
            prlimit(pid_, RLIMIT_AS, &old_, NULL);
    }
    ServerRoom(const ServerRoom &) = delete;
    ServerRoom &operator=(const ServerRoom &) = delete;
    bool ok() const { return ok_; }

    // Leaves the server bytes of address space beyond its size now; FALSE
    // when its size cannot be read or the limit set.
    bool leave(size_t bytes)
    {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        size_t kb = 0;
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmSize:", 0) == 0)
                kb = size_t(std::stoul(line.substr(7)));
        if (!ok_ || kb == 0)
            return false;
        struct rlimit limit = old_;
        limit.rlim_cur = rlim_t(kb * 1024 + bytes);
        return prlimit(pid_, RLIMIT_AS, &limit, NULL) == 0;
    }

private:
    pid_t pid_ = 0;
    struct rlimit old_ = {};
    bool ok_ = false;
};

class ServerShortAfterTheProbeTest : public XMemoryTest {
protected:
    void SetUp() override
    {
        if (!room_.ok())
            GTEST_SKIP() << "needs the X server's process ID (QUORB_TEST_X_PID, as tests/run-under-x.sh sets it)";
        XMemoryTest::SetUp();
    }
    void TearDown() override
    {
        // The fixture's clean-up needs the server's room back.
        room_.restore();
        XMemoryTest::TearDown();
    }

    // The rc file written for the game in progress, which a refused change
    // is to leave as it is.
    std::string saved_rc()
    {
        if (gchar *err = save_preferences()) {
            ADD_FAILURE() << err;
            g_free(err);
        }
        return rc_text();
    }

    // Room for a board pixmap of w x h pixels (4 bytes a pixel) and 2 MB more,
    // less than the window's repaint then needs on a screen of 1920 x 1080.
    void leave_room_for_board(gint w, gint h)
    {
        ASSERT_GE(gdk_screen_get_width(gdk_screen_get_default()) * gdk_screen_get_height(gdk_screen_get_default()),
                  1920 * 1080)
            << "the window's repaint must need more than the room left";
        ASSERT_TRUE(room_.leave(size_t(w) * size_t(h) * 4 + (2u << 20)));
    }

    ServerRoom room_;
};

TEST_F(ServerShortAfterTheProbeTest, RulesWhoseWindowTheServerCannotFinishAreRefused)
{
    ASSERT_NO_FATAL_FAILURE(play_with("Small", 9, 9));
    MoveMade made;
    ASSERT_NO_FATAL_FAILURE(move_and_select(&made, true));
    const std::vector<gint> before = board();
    const std::string rc = saved_rc();
    DialogCloser closer;
    ASSERT_NO_FATAL_FAILURE(rules_99_ok([&] { leave_room_for_board(99 * 24, 99 * 24); }));
    ASSERT_EQ(closer.texts().size(), 1u);
    EXPECT_EQ(closer.texts()[0], "Not enough X server memory for the 2376 x 2376 pixel board of a 99 x 99 game!\n"
                                 "The rules stay as they were.\n");
    EXPECT_NE(find_window_titled("Game rules"), nullptr) << "the window stays for other rules";
    EXPECT_EQ(board(), before) << "the game is the same";
    EXPECT_EQ(rc_text(), rc);
    ASSERT_NO_FATAL_FAILURE(expect_move_and_selection_kept(made));
    ASSERT_NO_FATAL_FAILURE(expect_play_goes_on(9, 9));
}

TEST_F(ServerShortAfterTheProbeTest, ThemeWhoseWindowTheServerCannotFinishIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(play_with("Small", 30, 30));
    const MarlTheme *small = current_theme;
    const std::string rc = saved_rc();
    for (const char *button : {"OK", "Apply"}) {
        SCOPED_TRACE(button);
        MoveMade made;
        // Preferences' OK and Apply start the turn's clock anew with the
        // limit they set: no clock here.
        ASSERT_NO_FATAL_FAILURE(move_and_select(&made, false));
        const std::vector<gint> before = board();
        DialogCloser closer;
        ASSERT_NO_FATAL_FAILURE(leave_room_for_board(30 * 96, 30 * 96));
        std::string listed;
        ASSERT_NO_FATAL_FAILURE(choose_theme_in_preferences("Huge", button, &listed));
        ASSERT_EQ(closer.texts().size(), 1u);
        EXPECT_EQ(closer.texts()[0], "Not enough X server memory for the 2880 x 2880 pixel board of theme \"Huge\"!\n"
                                     "The game goes on with \"Small\".\n");
        if (std::string(button) == "Apply") {
            EXPECT_EQ(listed, "Small") << "the list shows the theme in force";
        }
        EXPECT_EQ(current_theme, small);
        EXPECT_STREQ(pref_get_theme_name(), "Small");
        EXPECT_EQ(board(), before) << "the game is the same";
        EXPECT_EQ(rc_text(), rc);
        ASSERT_NO_FATAL_FAILURE(expect_move_and_selection_kept(made));
        ASSERT_NO_FATAL_FAILURE(expect_play_goes_on(30, 30));
    }
}

TEST_F(ServerShortAfterTheProbeTest, SavedGameWhoseWindowTheServerCannotFinishIsRefused)
{
    ASSERT_NO_FATAL_FAILURE(play_with("Small", 9, 9));
    MoveMade made;
    ASSERT_NO_FATAL_FAILURE(move_and_select(&made, true));
    const std::vector<gint> before = board();
    const gint score = game_get_score();
    DialogCloser closer;
    ASSERT_NO_FATAL_FAILURE(load_99_game([&] { leave_room_for_board(99 * 24, 99 * 24); }));
    ASSERT_EQ(closer.texts().size(), 1u);
    EXPECT_EQ(closer.texts()[0], "Not enough X server memory for the 2376 x 2376 pixel board of a 99 x 99 game!\n"
                                 "The game goes on as it was.\n");
    EXPECT_EQ(board(), before) << "the game is the same";
    EXPECT_EQ(game_get_score(), score);
    ASSERT_NO_FATAL_FAILURE(expect_move_and_selection_kept(made));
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
