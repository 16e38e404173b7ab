// The installed quorb, started from its prefix under an X server with a
// temporary HOME, played with real input events (xdotool) and checked on
// what its windows show, against the installed "Big" theme.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <glib/gstdio.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include "child_process.h"
#include "driver.h"
#include "tempdir.h"

namespace {

// Classic rules, which an empty HOME gives.
constexpr int kWidth = 9, kHeight = 9, kNext = 3, kDestroy = 5;
// The main window's background, under the preview balls.
constexpr guint32 kBackground = 0x666666;

std::string env_or_die(const char *name)
{
    const char *v = g_getenv(name);
    if (!v) {
        ADD_FAILURE() << name << " is not set";
        return "";
    }
    return v;
}

// --- A plain model of the board, to choose moves and predict their effect ---

int node(int x, int y) { return y * kWidth + x; }

// A legal move that makes no line, so that the next balls must come; the
// choice is spread over the board by a fixed seed.
Move choose_move(const Board &b, unsigned seed)
{
    std::vector<int> balls, empty;
    for (int n = 0; n < int(b.size()); n++)
        (b[size_t(n)] ? balls : empty).push_back(n);
    for (size_t i = 0; i < balls.size(); i++) {
        const int from = balls[(i + seed) % balls.size()];
        for (size_t j = 0; j < empty.size(); j++) {
            const int to = empty[(j * 7 + seed * 13) % empty.size()];
            if (reachable(b, kWidth, from, to) && !has_line(after_move(b, {from, to}), kWidth, kDestroy))
                return {from, to};
        }
    }
    return {};
}

std::string show(const Board &b)
{
    std::ostringstream s;
    for (int y = 0; y < kHeight; y++) {
        for (int x = 0; x < kWidth; x++)
            s << (b[size_t(node(x, y))] ? char('0' + b[size_t(node(x, y))]) : '.');
        s << '\n';
    }
    return s.str();
}

// A ball of b other than the one at n: the first from the top-left corner,
// or with from_end the first from the bottom-right; -1 when there is none.
int other_ball(const Board &b, int n, bool from_end)
{
    const int count = int(b.size());
    for (int i = 0; i < count; i++) {
        const int m = from_end ? count - 1 - i : i;
        if (b[size_t(m)] && m != n)
            return m;
    }
    return -1;
}

// --- The program under test ---

class E2eTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        prefix_ = env_or_die("QUORB_E2E_PREFIX");
        std::string error;
        const std::string dir = prefix_ + "/" + env_or_die("QUORB_E2E_DATADIR") + "/quorb/themes/Big";
        theme_ok_ = load_theme_pictures(dir, kBackground, &theme_, &error);
        theme_error_ = error;
    }

    void SetUp() override
    {
        ASSERT_TRUE(theme_ok_) << theme_error_;
        game_.dpy = x_open();
        ASSERT_NE(game_.dpy, nullptr) << "no X display";
        ASSERT_TRUE(tmp_.ok());
        ASSERT_TRUE(logs_.ok());
    }

    void TearDown() override
    {
        if (game_.pid > 0) {
            signal_child(game_.pid, SIGTERM);
            int status;
            if (!wait_exit(3000, &status)) {
                signal_child(game_.pid, SIGKILL);
                wait_child(game_.pid, &status, 0);
            }
            game_.pid = -1;
        }
        // Shown as it would have been on the terminal; no warning, critical
        // or failed assertion may be among it.
        const std::string err = program_stderr();
        if (!err.empty())
            fprintf(stderr, "--- quorb's standard error ---\n%s--- end ---\n", err.c_str());
        for (const std::string &line : stderr_faults(err))
            ADD_FAILURE() << "quorb wrote on its standard error: " << line;
        if (wm_pid_ > 0) {
            signal_child(wm_pid_, SIGTERM);
            wait_child(wm_pid_, NULL, 0);
            wm_pid_ = -1;
        }
        if (game_.dpy)
            XCloseDisplay(game_.dpy);
    }

    // Starts the installed program with HOME set to the test's directory, or
    // with HOME unset in that directory when without_home_ is set, and the
    // variables of env; before_exec as start_program runs it.
    void start(const std::vector<std::string> &env = {}, const std::function<bool()> &before_exec = {})
    {
        if (without_home_) {
            game_.pid = start_program({"sh", "-c", "cd \"$0\" && unset HOME && exec \"$1\"", home_,
                                       prefix_ + "/bin/quorb"},
                                      env, stderr_log_);
        } else {
            std::vector<std::string> all = {"HOME=" + home_};
            all.insert(all.end(), env.begin(), env.end());
            game_.pid = start_program({prefix_ + "/bin/quorb"}, all, stderr_log_, before_exec);
        }
        ASSERT_GT(game_.pid, 0);
    }

    // What the program has written on its standard error so far, in every
    // start of this test; nothing before the first start makes the log.
    std::string program_stderr() const
    {
        return g_file_test(stderr_log_.c_str(), G_FILE_TEST_EXISTS) ? file_contents(stderr_log_) : "";
    }

    // Waits for the program to end; its wait status in *status.
    bool wait_exit(int ms, int *status)
    {
        const bool done = wait_for(ms, [&] { return wait_child(game_.pid, status, WNOHANG) == game_.pid; });
        if (done)
            game_.pid = -1;
        return done;
    }

    // The program's windows other than the main window (its message boxes).
    std::vector<Window> other_windows()
    {
        std::vector<Window> others;
        for (Window w : x_windows_of(game_.dpy, game_.pid))
            if (x_wm_name(game_.dpy, w) != "quorb_Main")
                others.push_back(w);
        return others;
    }

    // Waits for the main window and a board drawn in it; FALSE on time-out.
    // The bound is for the sanitizer build run by a plain user: when the
    // system's font cache is out of date, every fresh HOME rescans the fonts,
    // which under the leak checker's slow unwinder takes some 10 s.
    static constexpr int kFirstWindowMs = 30000;
    bool find_main_window() { return wait_for(kFirstWindowMs, [&] { return game_.locate(); }); }

    // The colours the preview shows now.
    std::vector<int> preview()
    {
        int wx, wy, ww, wh;
        x_screen_origin(game_.dpy, game_.main, &wx, &wy);
        x_size(game_.dpy, game_.main, &ww, &wh);
        return read_preview(x_capture(game_.dpy, wx, wy, ww, wh), *game_.theme, game_.board_y - wy);
    }

    // The board on screen once every cell shows one of the theme's pictures
    // and no ball jumps; a failure names the cells that do not.
    Board still_board()
    {
        std::vector<CellSeen> cells;
        Board b;
        if (wait_for(5000, [&] { return still_colours(cells = game_.seen(), &b); }))
            return b;
        for (size_t n = 0; n < cells.size(); n++)
            if (cells[n].colour < 0 || cells[n].jumping)
                ADD_FAILURE() << "cell " << n % game_.width << "," << n / game_.width
                              << (cells[n].colour < 0 ? " shows no picture of the theme" : " jumps");
        return Board(size_t(game_.width * game_.height), 0);
    }

    // Starts the program and waits for its first board: kDestroy balls and
    // kNext preview colours.
    void start_game(Board *board, std::vector<int> *next, const std::function<bool()> &before_exec = {})
    {
        start({}, before_exec);
        ASSERT_TRUE(find_main_window()) << "no main window with a board area";
        *board = still_board();
        EXPECT_EQ(ball_count(*board), kDestroy) << show(*board);
        ASSERT_TRUE(wait_for(2000, [&] { return int((*next = preview()).size()) == kNext; }))
            << "preview shows " << next->size() << " balls";
    }

    // Waits until cell n shows a jump image of its ball and every other cell
    // its still picture from before.
    void expect_jumping(const Board &before, int n)
    {
        bool ok = wait_for(3000, [&] {
            std::vector<CellSeen> cells = game_.seen();
            for (size_t m = 0; m < cells.size(); m++)
                if (cells[m].colour != before[m] || cells[m].jumping != (int(m) == n))
                    return false;
            return true;
        });
        EXPECT_TRUE(ok) << "the ball at " << n % kWidth << "," << n / kWidth << " does not jump alone";
    }

    // After the move m on board before with the preview next: the ball has
    // left its cell for the target, and kNext new balls in the announced
    // colours lie on cells that were empty. Returns the new board and preview.
    void expect_turn(const Board &before, const std::vector<int> &next, Move m, Board *after,
                     std::vector<int> *next_after)
    {
        const Board moved = after_move(before, m);
        auto arrived = [&] {
            *after = still_board();
            return ball_count(*after) == ball_count(moved) + kNext;
        };
        ASSERT_TRUE(wait_for(3000, arrived)) << "before:\n" << show(before) << "now:\n" << show(*after);
        std::vector<int> added;
        for (size_t n = 0; n < moved.size(); n++) {
            if (moved[n])
                EXPECT_EQ((*after)[n], moved[n]) << "cell " << n % kWidth << "," << n / kWidth;
            else if ((*after)[n])
                added.push_back((*after)[n]);
        }
        std::vector<int> announced = next;
        std::sort(added.begin(), added.end());
        std::sort(announced.begin(), announced.end());
        EXPECT_EQ(added, announced) << "the new balls are not the announced colours";
        *next_after = preview();
        EXPECT_EQ(int(next_after->size()), kNext);
    }

    // Plays rounds moves from *board and *next, each chosen from the board
    // as it is. input(round, board, m, other) makes the input events of move
    // m, other being a ball that does not move (see other_ball); each turn is
    // then checked and *board and *next follow it. No message box may open.
    void play_moves(Board *board, std::vector<int> *next, unsigned rounds, bool other_from_end,
                    const std::function<void(unsigned, const Board &, const Move &, int)> &input)
    {
        for (unsigned round = 0; round < rounds; round++) {
            const Move m = choose_move(*board, round);
            ASSERT_GE(m.from, 0) << "no move on\n" << show(*board);
            input(round, *board, m, other_ball(*board, m.from, other_from_end));
            Board after;
            std::vector<int> next_after;
            ASSERT_NO_FATAL_FAILURE(expect_turn(*board, *next, m, &after, &next_after));
            *board = after;
            *next = next_after;
        }
        EXPECT_TRUE(other_windows().empty()) << "a message box is open";
    }

    void focus_main() { ASSERT_TRUE(xdotool({"windowfocus", "--sync", std::to_string(game_.main)})); }

    void key(const std::string &keys) { ASSERT_TRUE(xdotool({"key", "--delay", "30", keys})); }

    void click(int n, int button = 1) { ASSERT_TRUE(game_.click(n, button)); }

    // Ends the program with Control+Q; it must exit with status 0.
    void quit_with(const std::string &keys = "ctrl+q")
    {
        focus_main();
        key(keys);
        int status = -1;
        ASSERT_TRUE(wait_exit(10000, &status)) << keys << " did not end the program";
        EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }

    // Starts openbox on the test's display and waits until it has finished
    // starting; skips the test when openbox is not installed.
    void start_window_manager()
    {
        gchar *openbox = g_find_program_in_path("openbox");
        if (!openbox)
            GTEST_SKIP() << "openbox is not installed (scripts/deps.sh installs it): no window manager to test with";
        // openbox runs its --startup command once it has finished starting and
        // manages windows. Its _NET_SUPPORTING_WM_CHECK comes earlier, before it
        // has read its configuration and fonts (slow with a stale font cache),
        // and a window mapped in between may stay unmanaged and unmapped.
        const std::string started = home_ + "/openbox-started";
        gchar *quoted = g_shell_quote(started.c_str());
        gchar *startup = g_strconcat("touch ", quoted, NULL);
        g_free(quoted);
        gchar **env = g_environ_setenv(g_get_environ(), "HOME", home_.c_str(), TRUE);
        gchar *argv[] = {openbox, const_cast<gchar *>("--sm-disable"), const_cast<gchar *>("--startup"), startup, NULL};
        GPid wm = 0;
        const gboolean spawned = g_spawn_async(NULL, argv, env, G_SPAWN_DO_NOT_REAP_CHILD, NULL, NULL, &wm, NULL);
        g_strfreev(env);
        g_free(startup);
        g_free(openbox);
        ASSERT_TRUE(spawned) << "openbox does not start";
        wm_pid_ = wm;
        bool ended = false;
        ASSERT_TRUE(wait_for(20000, [&] {
            if (wait_child(wm_pid_, NULL, WNOHANG) == wm_pid_) {
                wm_pid_ = -1;
                ended = true;
                return true;
            }
            return g_file_test(started.c_str(), G_FILE_TEST_EXISTS) != FALSE;
        })) << "openbox did not run its --startup command (which it runs once it has finished starting) within 20 s";
        ASSERT_FALSE(ended) << "openbox ended before it had finished starting";
        // And the work area its panels leave is published.
        ASSERT_TRUE(wait_for(10000, [&] { return work_area(nullptr); })) << "openbox publishes no work area";
    }

    // The work area the window manager publishes for desktop 0.
    bool work_area(int (*area)[4])
    {
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char *data = NULL;
        const Atom name = XInternAtom(game_.dpy, "_NET_WORKAREA", False);
        const bool ok = XGetWindowProperty(game_.dpy, DefaultRootWindow(game_.dpy), name, 0, 4, False,
                                           XA_CARDINAL, &type, &format, &items, &after, &data) == Success
                        && data && items == 4 && format == 32;
        if (ok && area)
            for (int i = 0; i < 4; i++)
                (*area)[i] = int(reinterpret_cast<long *>(data)[i]);
        if (data)
            XFree(data);
        return ok;
    }

    // The window manager's frame around w (w itself without one).
    Window frame_of(Window w)
    {
        for (;;) {
            Window root = None, parent = None, *children = NULL;
            unsigned int n = 0;
            if (!XQueryTree(game_.dpy, w, &root, &parent, &children, &n))
                return w;
            if (children)
                XFree(children);
            if (parent == root || parent == None)
                return w;
            w = parent;
        }
    }

    // The program's message boxes: its windows without a name of their own.
    std::vector<Window> message_boxes()
    {
        std::vector<Window> boxes;
        for (Window w : other_windows())
            if (x_wm_name(game_.dpy, w).rfind("quorb_", 0) != 0)
                boxes.push_back(w);
        return boxes;
    }

    // The text of the one message box open (or opening within wait_ms), read
    // as the player can select it; the box is then closed with Escape.
    std::string read_and_close_message_box(int wait_ms = 5000)
    {
        std::vector<Window> boxes;
        if (!wait_for(wait_ms, [&] { return (boxes = message_boxes()).size() == 1; })) {
            ADD_FAILURE() << "no message box";
            return "";
        }
        EXPECT_TRUE(xdotool({"windowfocus", "--sync", std::to_string(boxes[0])}));
        key("Tab");
        std::string text;
        EXPECT_TRUE(wait_for(2000, [&] { return x_read_primary(game_.dpy, &text) && !text.empty(); }));
        key("Escape");
        EXPECT_TRUE(wait_for(5000, [&] { return message_boxes().empty(); })) << "the box stays open";
        return text;
    }

    static std::string prefix_;
    static ThemePictures theme_;
    static bool theme_ok_;
    static std::string theme_error_;

    TempDir tmp_{"quorb-e2e-XXXXXX"};
    const std::string home_ = tmp_.path();
    bool without_home_ = false;
    // Outside HOME, which tests look into.
    TempDir logs_{"quorb-e2e-log-XXXXXX"};
    const std::string stderr_log_ = logs_.file("stderr");
    pid_t wm_pid_ = -1; // a window manager the test started
    // The program; the board looked for on screen has the classic size and
    // the "Big" theme until a test changes them.
    GameOnScreen game_{.theme = &theme_, .width = kWidth, .height = kHeight};
};

std::string E2eTest::prefix_;
ThemePictures E2eTest::theme_;
bool E2eTest::theme_ok_ = false;
std::string E2eTest::theme_error_;

// Keys that move the keyboard cursor from (cx, cy) to node n, diagonals
// first; the cursor is updated.
std::string keys_to(int *cx, int *cy, int n)
{
    const int tx = n % kWidth, ty = n / kWidth;
    std::string keys;
    while (*cx != tx || *cy != ty) {
        const int dx = (tx > *cx) - (tx < *cx), dy = (ty > *cy) - (ty < *cy);
        const char *k = dx < 0 ? (dy < 0 ? "KP_Home" : dy > 0 ? "KP_End" : "Left")
                      : dx > 0 ? (dy < 0 ? "KP_Page_Up" : dy > 0 ? "KP_Page_Down" : "Right")
                               : (dy < 0 ? "Up" : "Down");
        keys += std::string(keys.empty() ? "" : " ") + k;
        *cx += dx;
        *cy += dy;
    }
    return keys;
}

// xdotool takes one key per argument.
std::vector<std::string> split(const std::string &s)
{
    std::istringstream in(s);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

TEST_F(E2eTest, KeyboardCursorSelectsAndMovesBalls)
{
    Board board;
    std::vector<int> next;
    ASSERT_NO_FATAL_FAILURE(start_game(&board, &next));
    focus_main();
    auto press = [&](const std::string &keys) {
        if (keys.empty())
            return;
        std::vector<std::string> args{"key", "--delay", "30"};
        for (const std::string &k : split(keys))
            args.push_back(k);
        ASSERT_TRUE(xdotool(args)) << keys;
    };
    // At the top-left corner these keys leave the cursor where it is.
    int cx = 0, cy = 0;
    press("Left Up KP_Home");

    play_moves(&board, &next, 2, false, [&](unsigned round, const Board &b, const Move &m, int other) {
        if (round == 1) {
            // Another ball first: selecting the one to move takes over.
            press(keys_to(&cx, &cy, other) + " KP_Enter");
            expect_jumping(b, other);
        }
        press(keys_to(&cx, &cy, m.from) + (round == 0 ? " space" : " Return"));
        expect_jumping(b, m.from);
        press(keys_to(&cx, &cy, m.to) + (round == 0 ? " Return" : " space"));
    });
    if (HasFatalFailure())
        return;
    quit_with();
}

TEST_F(E2eTest, MouseClicksSelectAndMoveBalls)
{
    Board board;
    std::vector<int> next;
    ASSERT_NO_FATAL_FAILURE(start_game(&board, &next));

    // An empty cell with nothing selected: nothing happens.
    const int empty = int(std::find(board.begin(), board.end(), 0) - board.begin());
    click(empty);
    sleep_ms(300);
    EXPECT_EQ(still_board(), board);

    play_moves(&board, &next, 4, true, [&](unsigned round, const Board &b, const Move &m, int other) {
        click(other);
        expect_jumping(b, other);
        if (round == 0) {
            // The right button selects nothing.
            click(m.from, 3);
            sleep_ms(300);
            expect_jumping(b, other);
        }
        click(m.from);
        expect_jumping(b, m.from);
        if (round == 0) {
            // Clicking the jumping ball again keeps it selected.
            click(m.from);
            sleep_ms(300);
            expect_jumping(b, m.from);
        }
        click(m.to);
    });
    if (HasFatalFailure())
        return;
    quit_with();
}

TEST_F(E2eTest, ControlQEndsWithStatusZeroAndSavesTheAcceleratorMap)
{
    ASSERT_EQ(g_mkdir(("" + home_ + "/.quorb").c_str(), 0755), 0);
    Board board;
    std::vector<int> next;
    ASSERT_NO_FATAL_FAILURE(start_game(&board, &next));
    quit_with("ctrl+q");
    const std::string map = file_contents(home_ + "/.quorb/accel.map");
    EXPECT_NE(map.find("\"<Actions>/MenuActions/Quit\" \"<Primary>q\""), std::string::npos) << map;
    EXPECT_NE(map.find("\"<Actions>/MenuActions/New\" \"<Primary>n\""), std::string::npos) << map;
}

TEST_F(E2eTest, AcceleratorFromTheMapReplacesTheDefault)
{
    ASSERT_EQ(g_mkdir((home_ + "/.quorb").c_str(), 0755), 0);
    {
        std::ofstream map(home_ + "/.quorb/accel.map");
        map << "(gtk_accel_path \"<Actions>/MenuActions/Quit\" \"<Control>w\")\n";
    }
    Board board;
    std::vector<int> next;
    ASSERT_NO_FATAL_FAILURE(start_game(&board, &next));
    focus_main();
    key("ctrl+q");
    sleep_ms(500);
    int status;
    EXPECT_FALSE(wait_child(game_.pid, &status, WNOHANG) == game_.pid) << "Control+Q still quits";
    quit_with("ctrl+w");
    EXPECT_NE(file_contents(home_ + "/.quorb/accel.map").find("\"<Actions>/MenuActions/Quit\" \"<Primary>w\""),
              std::string::npos);
}

TEST_F(E2eTest, WithoutTheQuorbDirectoryTheMapIsNotSavedAndNoneIsMade)
{
    Board board;
    std::vector<int> next;
    ASSERT_NO_FATAL_FAILURE(start_game(&board, &next));
    quit_with("ctrl+q");
    EXPECT_FALSE(g_file_test((home_ + "/.quorb").c_str(), G_FILE_TEST_EXISTS)) << "~/.quorb was made for the map";
    EXPECT_EQ(program_stderr().find("accel.map"), std::string::npos) << "saving fails silently: " << program_stderr();
}

TEST_F(E2eTest, WithoutHomeNoAcceleratorMapIsReadOrSaved)
{
    without_home_ = true;
    // Started in a directory without .quorb: none is made there.
    Board board;
    std::vector<int> next;
    ASSERT_NO_FATAL_FAILURE(start_game(&board, &next));
    quit_with("ctrl+q");
    EXPECT_FALSE(g_file_test((home_ + "/.quorb").c_str(), G_FILE_TEST_EXISTS)) << "a .quorb was made";
    // A map in .quorb of that directory is neither read nor written.
    ASSERT_EQ(g_mkdir((home_ + "/.quorb").c_str(), 0700), 0);
    const std::string map = "(gtk_accel_path \"<Actions>/MenuActions/Quit\" \"<Control>w\")\n";
    ASSERT_TRUE(write_file(home_ + "/.quorb/accel.map", map));
    ASSERT_NO_FATAL_FAILURE(start_game(&board, &next));
    quit_with("ctrl+q");
    EXPECT_EQ(file_contents(home_ + "/.quorb/accel.map"), map);
}

// The names of the saves in dir.
std::vector<std::string> saves_in(const std::string &dir)
{
    std::vector<std::string> names;
    if (GDir *d = g_dir_open(dir.c_str(), 0, NULL)) {
        while (const gchar *name = g_dir_read_name(d))
            if (g_str_has_suffix(name, ".sav"))
                names.push_back(name);
        g_dir_close(d);
    }
    return names;
}

TEST_F(E2eTest, ControlSSavesAndControlLLoadsTheBoardBack)
{
    Board board;
    std::vector<int> next;
    ASSERT_NO_FATAL_FAILURE(start_game(&board, &next));
    // Opens a window with the keys and confirms it with Return.
    auto confirm_in = [&](const std::string &keys, const std::string &wmclass) {
        focus_main();
        key(keys);
        Window w = None;
        ASSERT_TRUE(wait_for(5000, [&] {
            for (Window o : other_windows())
                if (x_wm_name(game_.dpy, o) == wmclass)
                    w = o;
            return w != None;
        })) << keys << " opens no " << wmclass;
        ASSERT_TRUE(xdotool({"windowfocus", "--sync", std::to_string(w)}));
        key("Return");
        ASSERT_TRUE(wait_for(5000, [&] { return other_windows().empty(); })) << wmclass << " stays open";
    };

    ASSERT_NO_FATAL_FAILURE(confirm_in("ctrl+s", "quorb_Save"));
    const std::string dir = home_ + "/.quorb";
    std::vector<std::string> names;
    ASSERT_TRUE(wait_for(2000, [&] { return (names = saves_in(dir)).size() == 1; }));
    // The file holds what the screen showed.
    const std::string text = file_contents(dir + "/" + names[0]);
    ASSERT_EQ(text.size(), 188u);
    EXPECT_EQ(text.substr(0, 20), "09090703050000000000");
    Board in_file(board.size());
    for (size_t n = 0; n < board.size(); n++)
        in_file[n] = std::stoi(text.substr(20 + 2 * n, 2));
    EXPECT_EQ(in_file, board) << show(in_file);

    Board now = board;
    std::vector<int> now_next = next;
    play_moves(&now, &now_next, 2, false, [&](unsigned, const Board &b, const Move &m, int) {
        click(m.from);
        expect_jumping(b, m.from);
        click(m.to);
    });
    if (HasFatalFailure())
        return;
    ASSERT_NE(now, board);

    ASSERT_NO_FATAL_FAILURE(confirm_in("ctrl+l", "quorb_Load"));
    Board loaded;
    EXPECT_TRUE(wait_for(3000, [&] { return (loaded = still_board()) == board; }))
        << "saved:\n" << show(board) << "shown:\n" << show(loaded);
    EXPECT_EQ(preview(), next);
    quit_with();
}

// Moves the installed score file away for the life of the object.
class ScoreFileAway {
public:
    explicit ScoreFileAway(const std::string &path) : path_(path), away_(path + ".away")
    {
        if (g_file_test(away_.c_str(), G_FILE_TEST_EXISTS) && !g_file_test(path_.c_str(), G_FILE_TEST_EXISTS))
            g_rename(away_.c_str(), path_.c_str()); // left behind by an aborted run
        moved_ = g_rename(path_.c_str(), away_.c_str()) == 0;
    }
    ~ScoreFileAway()
    {
        if (moved_)
            g_rename(away_.c_str(), path_.c_str());
    }
    bool moved() const { return moved_; }

private:
    std::string path_, away_;
    bool moved_ = false;
};

TEST_F(E2eTest, MissingScoreFileIsReportedAndPlayGoesOn)
{
    ScoreFileAway away(env_or_die("QUORB_E2E_SCORE_FILE"));
    ASSERT_TRUE(away.moved()) << "the installed score file cannot be moved away";
    start();
    EXPECT_EQ(read_and_close_message_box(kFirstWindowMs), "Unable to read score.\n");
    ASSERT_TRUE(wait_for(5000, [&] { return other_windows().empty(); })) << "the box stays open";

    ASSERT_TRUE(find_main_window());
    Board board = still_board();
    EXPECT_EQ(ball_count(board), kDestroy);
    std::vector<int> next = preview();
    const Move m = choose_move(board, 0);
    click(m.from);
    expect_jumping(board, m.from);
    click(m.to);
    Board after;
    std::vector<int> next_after;
    ASSERT_NO_FATAL_FAILURE(expect_turn(board, next, m, &after, &next_after));
    quit_with();
}

// The best score shown at the start is the first of the table of the rules
// in force, whatever entries follow it: the hi-score label (the left quarter
// of the window above the board) shows the same with or without them.
TEST_F(E2eTest, TheHiScoreAtTheStartIsTheFirstOfTheTable)
{
    const std::string path = env_or_die("QUORB_E2E_SCORE_FILE");
    ScoreFileAway away(path);
    ASSERT_TRUE(away.moved()) << "the installed score file cannot be moved away";
    const auto label_at_start = [&](const std::string &scores) {
        Picture shot;
        EXPECT_TRUE(write_file(path, scores));
        start();
        EXPECT_TRUE(find_main_window());
        still_board();
        int wx, wy, ww, wh;
        x_screen_origin(game_.dpy, game_.main, &wx, &wy);
        x_size(game_.dpy, game_.main, &ww, &wh);
        shot = x_capture(game_.dpy, wx, wy, ww / 4, game_.board_y - wy);
        quit_with();
        return shot;
    };
    const std::string first = "Ann\t500\tMon Jan 01 10:00 2024\t0909070305\n";
    const std::string second = "Bo\t200\tMon Jan 01 10:00 2024\t0909070305\n";
    const Picture both = label_at_start(first + second);
    ASSERT_GT(both.w * both.h, 0);
    EXPECT_TRUE(label_at_start(first).rgb == both.rgb) << "the hi-score is not the table's first";
    EXPECT_FALSE(label_at_start(second).rgb == both.rgb) << "the hi-score is not in the part looked at";
}

TEST_F(E2eTest, F1OpensTheRulesHelpEachTime)
{
    Board board;
    std::vector<int> next;
    ASSERT_NO_FATAL_FAILURE(start_game(&board, &next));
    auto helps = [&] {
        int n = 0;
        for (Window w : x_windows_of(game_.dpy, game_.pid))
            n += x_wm_name(game_.dpy, w) == "quorb_Rules";
        return n;
    };
    focus_main();
    key("F1");
    EXPECT_TRUE(wait_for(5000, [&] { return helps() == 1; })) << "F1 opened no help window";
    // The help is not modal: the main window takes the next F1.
    focus_main();
    key("F1");
    EXPECT_TRUE(wait_for(5000, [&] { return helps() == 2; })) << "the second F1 opened no second window";
    // The help shows quorb's icon, the one the main window has.
    auto icon_of = [&](Window w) {
        Atom type;
        int format;
        unsigned long items = 0, after;
        unsigned char *data = NULL;
        std::vector<long> icon;
        if (XGetWindowProperty(game_.dpy, w, XInternAtom(game_.dpy, "_NET_WM_ICON", False), 0, 1 << 20, False,
                               XA_CARDINAL, &type, &format, &items, &after, &data) == Success && data) {
            icon.assign(reinterpret_cast<long *>(data), reinterpret_cast<long *>(data) + items);
            XFree(data);
        }
        return icon;
    };
    const std::vector<long> main_icon = icon_of(game_.window_named("quorb_Main"));
    EXPECT_FALSE(main_icon.empty()) << "the main window has no icon";
    EXPECT_EQ(icon_of(game_.window_named("quorb_Rules")), main_icon);
    quit_with();
}

TEST_F(E2eTest, RulesAndThemeChosenInTheirWindowsShowAndSurviveARestart)
{
    ThemePictures small;
    std::string error;
    const std::string small_dir = prefix_ + "/" + env_or_die("QUORB_E2E_DATADIR") + "/quorb/themes/Small";
    ASSERT_TRUE(load_theme_pictures(small_dir, kBackground, &small, &error)) << error;
    Board board;
    std::vector<int> next;
    ASSERT_NO_FATAL_FAILURE(start_game(&board, &next));

    // Control+R, a width of 12 typed over the selected width, Return.
    focus_main();
    key("ctrl+r");
    Window rules = None;
    ASSERT_TRUE(wait_for(5000, [&] { return (rules = game_.window_named("quorb_Rules")) != None; }));
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", std::to_string(rules)}));
    ASSERT_TRUE(xdotool({"key", "--delay", "30", "1", "2", "Return"}));
    ASSERT_TRUE(wait_for(5000, [&] { return game_.window_named("quorb_Rules") == None; })) << "the window stays open";
    game_.width = 12;
    ASSERT_TRUE(wait_for(5000, [&] { return game_.locate(); })) << "no board of 12 x 9 cells on screen";
    EXPECT_EQ(ball_count(still_board()), kDestroy) << "a new game begins";

    // Control+P, "Small" typed into the theme list (two Tabs away), OK.
    focus_main();
    key("ctrl+p");
    Window prefs = None;
    ASSERT_TRUE(wait_for(5000, [&] { return (prefs = game_.window_named("quorb_Preferences")) != None; }));
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", std::to_string(prefs)}));
    ASSERT_TRUE(xdotool({"key", "--delay", "60", "Tab", "Tab", "S", "m", "a", "l", "l", "Return", "alt+o"}));
    ASSERT_TRUE(wait_for(5000, [&] { return game_.window_named("quorb_Preferences") == None; }))
        << "the window stays open";
    game_.theme = &small;
    ASSERT_TRUE(wait_for(5000, [&] { return game_.locate(); })) << "the board is not drawn with \"Small\"";
    const Board shown = still_board();
    EXPECT_EQ(ball_count(shown), kDestroy) << "the game goes on with its balls";
    quit_with();

    const std::string rc = file_contents(home_ + "/.quorbrc");
    EXPECT_NE(rc.find("theme_name=Small\n"), std::string::npos) << rc;
    EXPECT_NE(rc.find("rules_xsize=12\n"), std::string::npos) << rc;

    // Both hold after a restart.
    start();
    ASSERT_TRUE(find_main_window()) << "no board of 12 x 9 cells in \"Small\" after the restart";
    EXPECT_EQ(ball_count(still_board()), kDestroy);
    quit_with();
}

// --- The main window on a screen it does not fit, and under a window manager ---

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

Rect screen_rect(Display *dpy, Window w)
{
    Rect r;
    x_screen_origin(dpy, w, &r.x, &r.y);
    x_size(dpy, w, &r.w, &r.h);
    return r;
}

bool click_at(int x, int y)
{
    return xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
}

// The cells of a board that are wholly in view: the top-left one on the
// screen and how many columns and rows.
struct Grid {
    int x = 0, y = 0, cols = 0, rows = 0;
    bool operator==(const Grid &) const = default;
};

// Largest channel difference between the screen at (x, y) and the block of
// pic at (px, py), both w x h.
int screen_diff(Display *dpy, int x, int y, const Picture &pic, int px, int py, int w, int h)
{
    const Picture shot = x_capture(dpy, x, y, w, h);
    if (shot.w != w || shot.h != h)
        return 255;
    int worst = 0;
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w * 3; i++)
            worst = std::max(worst, std::abs(int(shot.rgb[size_t(j * w * 3 + i)]) -
                                             int(pic.rgb[size_t(((py + j) * pic.w + px) * 3 + i)])));
    return worst;
}

TEST_F(E2eTest, BoardLargerThanTheScreenIsPlayedWithTheMouseAfterScrolling)
{
    // Lines of 20 never form by chance, so no ball goes away by itself; the
    // 20 balls of the first turn leave some in any part of the board.
    constexpr int kBig = 30;
    ASSERT_TRUE(write_file(home_ + "/.quorbrc",
                           "rules_xsize=30\nrules_ysize=30\nrules_colors=7\nrules_next=3\nrules_destroy=20\n"));
    start();
    const int cw = theme_.cell.w, ch = theme_.cell.h;
    auto cell_at = [&](int x, int y) { return read_board(x_capture(game_.dpy, x, y, cw, ch), theme_, 1, 1)[0]; };
    // The board's cells in view, found in the main window.
    auto grid_in_view = [&](Grid *g) {
        const Rect win = screen_rect(game_.dpy, game_.main);
        int bx, by;
        if (!locate_board(x_capture(game_.dpy, win.x, win.y, win.w, win.h), theme_, 2, 2, &bx, &by))
            return false;
        *g = Grid{win.x + bx, win.y + by, 0, 0};
        while (g->cols < kBig && cell_at(g->x + g->cols * cw, g->y).colour >= 0)
            g->cols++;
        while (g->rows < kBig && cell_at(g->x, g->y + g->rows * ch).colour >= 0)
            g->rows++;
        return true;
    };
    Grid g;
    ASSERT_TRUE(wait_for(kFirstWindowMs, [&] {
        return (game_.main = game_.window_named("quorb_Main")) && grid_in_view(&g);
    })) << "no main window with a board";

    Display *dpy = game_.dpy;
    const int sw = DisplayWidth(dpy, DefaultScreen(dpy)), sh = DisplayHeight(dpy, DefaultScreen(dpy));
    const Rect win = screen_rect(game_.dpy, game_.main);
    EXPECT_GE(win.x, 0);
    EXPECT_GE(win.y, 0);
    EXPECT_LE(win.x + win.w, sw);
    EXPECT_LE(win.y + win.h, sh);
    ASSERT_LT(g.rows, kBig) << "the whole board is in view: it is not scrolled";

    // The wheel scrolls down, and with buttons 6 and 7 sideways, to the corner.
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(g.x + cw / 2), std::to_string(g.y + ch / 2), "click",
                         "--repeat", "60", "--delay", "5", "5", "click", "--repeat", "60", "--delay", "5", "7"}));
    // Every picture of the theme has the cell's border: a strip of it beside
    // the cells in view means the board goes on there.
    auto at_corner = [&] {
        Grid now;
        if (!grid_in_view(&now) || !(now == g)) {
            g = now;
            return false;
        }
        return screen_diff(game_.dpy, g.x + g.cols * cw, g.y, theme_.cell, 0, 0, 2, ch) > 12
               && screen_diff(game_.dpy, g.x, g.y + g.rows * ch, theme_.cell, 0, 0, cw, 2) > 12;
    };
    ASSERT_TRUE(wait_for(5000, at_corner)) << "the view did not scroll to the bottom-right corner";

    // Board cell (x, y) on the screen, for cells in view.
    const int first_col = kBig - g.cols, first_row = kBig - g.rows;
    auto look = [&](int x, int y) { return cell_at(g.x + (x - first_col) * cw, g.y + (y - first_row) * ch); };
    auto click_cell = [&](int x, int y) {
        return click_at(g.x + (x - first_col) * cw + cw / 2, g.y + (y - first_row) * ch + ch / 2);
    };
    const int last = kBig - 1;

    CellSeen corner = look(last, last);
    ASSERT_GE(corner.colour, 0) << "the bottom-right cell shows no picture of the theme";
    if (corner.colour == 0) {
        // Bring a ball there first: any ball in view.
        int bx = -1, by = -1, colour = 0;
        for (int y = first_row; y < kBig && bx < 0; y++)
            for (int x = first_col; x < kBig && bx < 0; x++)
                if ((colour = look(x, y).colour) > 0) {
                    bx = x;
                    by = y;
                }
        ASSERT_GE(bx, 0) << "no ball in view";
        ASSERT_TRUE(click_cell(bx, by));
        ASSERT_TRUE(wait_for(3000, [&] { return look(bx, by).jumping; })) << "the ball at " << bx << "," << by;
        ASSERT_TRUE(click_cell(last, last));
        ASSERT_TRUE(wait_for(3000, [&] {
            corner = look(last, last);
            return corner.colour == colour && !corner.jumping;
        })) << "the ball did not move to the bottom-right cell";
    }

    // The bottom-right ball is selected and moved with the mouse.
    const int colour = corner.colour;
    ASSERT_TRUE(click_cell(last, last));
    EXPECT_TRUE(wait_for(3000, [&] {
        const CellSeen c = look(last, last);
        return c.colour == colour && c.jumping;
    })) << "the bottom-right ball does not jump";
    int tx = last - 1, ty = last;
    if (look(tx, ty).colour != 0)
        tx = last, ty = last - 1;
    ASSERT_EQ(look(tx, ty).colour, 0) << "no free cell beside the bottom-right ball";
    ASSERT_TRUE(click_cell(tx, ty));
    EXPECT_TRUE(wait_for(3000, [&] {
        const CellSeen c = look(tx, ty);
        return c.colour == colour && !c.jumping;
    })) << "the ball is not shown at " << tx << "," << ty;
    EXPECT_FALSE(look(last, last).jumping);
    quit_with();
}

TEST_F(E2eTest, UnderAWindowManagerDialogsOpenCentredOnTheMainWindow)
{
    ASSERT_NO_FATAL_FAILURE(start_window_manager());
    if (IsSkipped())
        return;

    Board board;
    std::vector<int> next;
    ASSERT_NO_FATAL_FAILURE(start_game(&board, &next));
    // Away from where windows open by themselves. The window manager may
    // still be placing the window when the move is sent, and xdotool's
    // --sync then returns on that first change: the move is done once the
    // window manager's frame stands where it was sent.
    ASSERT_TRUE(xdotool({"windowmove", "--sync", std::to_string(game_.main), "350", "250"}));
    Rect m;
    ASSERT_TRUE(wait_for(5000, [&] {
        const Window f = frame_of(game_.main);
        const Rect at = screen_rect(game_.dpy, f);
        m = screen_rect(game_.dpy, game_.main);
        return f != game_.main && at.x == 350 && at.y == 250;
    })) << "the main window is not moved to 350,250";
    // Centred: the centres agree, give or take the title bar of the frame.
    auto centred = [&](Window w) {
        const Rect r = screen_rect(game_.dpy, w);
        return std::abs(r.x + r.w / 2 - (m.x + m.w / 2)) <= 10 && std::abs(r.y + r.h / 2 - (m.y + m.h / 2)) <= 40;
    };
    auto check_dialog = [&](const char *what) {
        std::vector<Window> others;
        ASSERT_TRUE(wait_for(5000, [&] { return (others = other_windows()).size() == 1; })) << "no " << what;
        Window transient_for = None;
        EXPECT_TRUE(XGetTransientForHint(game_.dpy, others[0], &transient_for) && transient_for == game_.main)
            << what;
        const bool ok = wait_for(3000, [&] { return centred(others[0]); });
        const Rect r = screen_rect(game_.dpy, others[0]);
        EXPECT_TRUE(ok) << what << " at " << r.x << "," << r.y << " " << r.w << "x" << r.h << ", main window at "
                        << m.x << "," << m.y << " " << m.w << "x" << m.h;
        ASSERT_TRUE(xdotool({"windowfocus", "--sync", std::to_string(others[0])}));
        key("Escape");
        ASSERT_TRUE(wait_for(5000, [&] { return other_windows().empty(); })) << what << " stays open";
    };

    focus_main();
    key("ctrl+h");
    ASSERT_NO_FATAL_FAILURE(check_dialog("hall of fame"));
    {
        ScoreFileAway away(env_or_die("QUORB_E2E_SCORE_FILE"));
        ASSERT_TRUE(away.moved()) << "the installed score file cannot be moved away";
        focus_main();
        key("ctrl+h");
        ASSERT_NO_FATAL_FAILURE(check_dialog("message box"));
    }
    quit_with();
}

// --- The edges a player's machine hits ---

// What stands where the game keeps its own files at start-up: the game
// starts at once with what it can use and says on standard error, in one
// line, what it did not use.
TEST_F(E2eTest, SpecialFilesWhereTheGameKeepsItsOwnDoNotStopTheStart)
{
    const std::string rc = home_ + "/.quorbrc", own_big = home_ + "/.quorb/themes/Big";
    struct Case {
        const char *what;
        std::function<void()> make;
        std::string said; // the line on standard error
        int lines;         // all it says there, the theme reader's own line included
    };
    const std::string rc_line = "quorb: " + rc + ": not a regular file; using the default settings\n";
    const std::string theme_line =
        "quorb: the theme \"Big\" in " + own_big + "/ does not load; trying the installed one\n";
    const Case cases[] = {
        {"rc file a FIFO", [&] { ASSERT_EQ(mkfifo(rc.c_str(), 0600), 0); }, rc_line, 1},
        {"rc file a link to /dev/zero", [&] { ASSERT_EQ(symlink("/dev/zero", rc.c_str()), 0); }, rc_line, 1},
        {"rc file a directory", [&] { ASSERT_EQ(g_mkdir(rc.c_str(), 0700), 0); }, rc_line, 1},
        {"own Big empty", [&] { ASSERT_EQ(g_mkdir_with_parents(own_big.c_str(), 0700), 0); }, theme_line, 2},
        {"own Big broken (no cell image)", [&] {
             ASSERT_EQ(g_mkdir_with_parents(own_big.c_str(), 0700), 0);
             ASSERT_TRUE(write_file(own_big + "/themerc", "ball.numbers = 7\n"));
         }, theme_line, 1},
        {"own Big with a 2 GB sparse themerc", [&] {
             ASSERT_EQ(g_mkdir_with_parents(own_big.c_str(), 0700), 0);
             ASSERT_TRUE(write_file(own_big + "/themerc", ""));
             ASSERT_EQ(truncate((own_big + "/themerc").c_str(), off_t(2) << 30), 0);
         }, theme_line, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        remove_tree(rc);
        remove_tree(home_ + "/.quorb");
        ASSERT_TRUE(write_file(stderr_log_, ""));
        ASSERT_NO_FATAL_FAILURE(c.make());
        // The classic board in the installed "Big": the defaults.
        Board board;
        std::vector<int> next;
        ASSERT_NO_FATAL_FAILURE(start_game(&board, &next));
        EXPECT_TRUE(other_windows().empty()) << "a message box is open";
        quit_with();
        const std::string err = program_stderr();
        EXPECT_NE(err.find(c.said), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), c.lines) << err;
        if (HasFailure())
            return;
    }
}

// A read-only home with a writable rc file in it, and an rc file that is
// one of two hard links: Preferences, OK saves the settings into the same
// file.
TEST_F(E2eTest, PreferencesAreSavedIntoTheSameRcFileWhereItCannotBeReplaced)
{
    const std::string rc = home_ + "/.quorbrc", other = home_ + "/dotfiles-quorbrc";
    struct Case {
        const char *what;
        bool read_only_home, hard_link;
    };
    const Case cases[] = {{"read-only home", true, false}, {"hard-linked rc file", false, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_chmod(home_.c_str(), 0700);
        remove_tree(rc);
        remove_tree(other);
        // The accelerator map needs ~/.quorb, which a read-only home cannot get.
        ASSERT_EQ(g_mkdir_with_parents((home_ + "/.quorb").c_str(), 0700), 0);
        ASSERT_TRUE(write_file(rc, "show_hints=yes\nrules_xsize=10\n"));
        if (c.hard_link) {
            ASSERT_EQ(link(rc.c_str(), other.c_str()), 0);
        }
        struct stat before;
        ASSERT_EQ(stat(rc.c_str(), &before), 0);
        if (c.read_only_home) {
            ASSERT_EQ(g_chmod(home_.c_str(), 0555), 0);
        }
        game_.width = 10;
        start();
        ASSERT_TRUE(find_main_window());
        focus_main();
        key("ctrl+p");
        Window prefs = None;
        ASSERT_TRUE(wait_for(5000, [&] { return (prefs = game_.window_named("quorb_Preferences")) != None; }));
        ASSERT_TRUE(xdotool({"windowfocus", "--sync", std::to_string(prefs)}));
        key("alt+o");
        ASSERT_TRUE(wait_for(5000, [&] { return game_.window_named("quorb_Preferences") == None; }));
        EXPECT_TRUE(wait_for(2000, [&] { return other_windows().empty(); })) << "a message box opened";
        quit_with();
        g_chmod(home_.c_str(), 0700);
        const std::string text = file_contents(rc);
        EXPECT_NE(text.find("theme_name=Big\n"), std::string::npos) << "not saved: " << text;
        EXPECT_NE(text.find("rules_xsize=10\n"), std::string::npos) << text;
        struct stat after;
        ASSERT_EQ(stat(rc.c_str(), &after), 0);
        // The super-user makes the temporary file even in a read-only home.
        if (c.hard_link || geteuid() != 0) {
            EXPECT_EQ(after.st_ino, before.st_ino) << "the rc file was replaced by another";
        }
        if (c.hard_link) {
            EXPECT_EQ(file_contents(other), text);
        }
        if (HasFailure())
            return;
    }
}

TEST_F(E2eTest, AcceleratorMapThatIsAFifoDoesNotHoldUpTheEnd)
{
    const std::string map = home_ + "/.quorb/accel.map";
    ASSERT_EQ(g_mkdir_with_parents((home_ + "/.quorb").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo(map.c_str(), 0600), 0);
    Board board;
    std::vector<int> next;
    ASSERT_NO_FATAL_FAILURE(start_game(&board, &next));
    quit_with("ctrl+q");
    struct stat st;
    ASSERT_EQ(lstat(map.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_NE(program_stderr().find("quorb: " + map + ": not a regular file; the keyboard shortcuts are not read\n"),
              std::string::npos) << program_stderr();
}

TEST_F(E2eTest, AfterDeletingTheOnlySaveLoadNamesNoFile)
{
    Board board;
    std::vector<int> next;
    ASSERT_NO_FATAL_FAILURE(start_game(&board, &next));
    focus_main();
    key("ctrl+s");
    Window w = None;
    ASSERT_TRUE(wait_for(5000, [&] { return (w = game_.window_named("quorb_Save")) != None; }));
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", std::to_string(w)}));
    key("Return");
    ASSERT_TRUE(wait_for(5000, [&] { return other_windows().empty(); }));
    ASSERT_EQ(saves_in(home_ + "/.quorb").size(), 1u);

    focus_main();
    key("ctrl+l");
    ASSERT_TRUE(wait_for(5000, [&] { return (w = game_.window_named("quorb_Load")) != None; }));
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", std::to_string(w)}));
    // From "Load game", which has the focus, to "Delete game", and back.
    key("Tab");
    key("space");
    ASSERT_TRUE(wait_for(3000, [&] { return saves_in(home_ + "/.quorb").empty(); })) << "the save stays";
    key("shift+Tab");
    key("space");
    const std::string text = read_and_close_message_box();
    EXPECT_EQ(text, "No game selected for load.\n");
    ASSERT_NE(game_.window_named("quorb_Load"), None) << "the load window closed";
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", std::to_string(w)}));
    key("Escape");
    ASSERT_TRUE(wait_for(5000, [&] { return other_windows().empty(); })) << "the load window stays open";
    quit_with();
}

// Help windows stay open beside the game: neither covers the main window
// where the screen has room, and the second does not hide the first.
TEST_F(E2eTest, UnderAWindowManagerTheRulesHelpOpensBesideTheGame)
{
    ASSERT_NO_FATAL_FAILURE(start_window_manager());
    if (IsSkipped())
        return;
    Board board;
    std::vector<int> next;
    ASSERT_NO_FATAL_FAILURE(start_game(&board, &next));
    ASSERT_TRUE(xdotool({"windowmove", "--sync", std::to_string(game_.main), "40", "60"}));
    const Window main_frame = frame_of(game_.main);
    ASSERT_TRUE(wait_for(5000, [&] { const Rect r = screen_rect(game_.dpy, main_frame); return r.x == 40 && r.y == 60; }));
    const Rect m = screen_rect(game_.dpy, main_frame);
    auto helps = [&] {
        std::vector<Window> found;
        for (Window w : x_windows_of(game_.dpy, game_.pid))
            if (x_wm_name(game_.dpy, w) == "quorb_Rules")
                found.push_back(w);
        return found;
    };
    for (int n = 1; n <= 2; n++) {
        focus_main();
        key("F1");
        ASSERT_TRUE(wait_for(5000, [&] { return int(helps().size()) == n; })) << "F1 opened no help window";
    }
    int area[4];
    ASSERT_TRUE(work_area(&area));
    std::vector<Rect> frames;
    for (Window h : helps()) {
        Window transient_for = None;
        EXPECT_FALSE(XGetTransientForHint(game_.dpy, h, &transient_for)) << "kept above the game";
        // Placed once the frame stands still.
        Rect r, last{-1, -1, 0, 0};
        const Window f = frame_of(h);
        wait_for(3000, [&] { r = screen_rect(game_.dpy, f); const bool same = r.x == last.x && r.y == last.y; last = r; return same && f != h; }, 200);
        frames.push_back(r);
        const bool apart = r.x >= m.x + m.w || r.x + r.w <= m.x || r.y >= m.y + m.h || r.y + r.h <= m.y;
        EXPECT_TRUE(apart) << "a help window at " << r.x << "," << r.y << " " << r.w << "x" << r.h
                           << " covers the main window at " << m.x << "," << m.y << " " << m.w << "x" << m.h;
        EXPECT_GE(r.x, area[0]);
        EXPECT_LE(r.x + r.w, area[0] + area[2]);
    }
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_FALSE(frames[0].x == frames[1].x && frames[0].y == frames[1].y) << "the two help windows coincide";
    quit_with();
}

// A change of rules to a board larger than the screen gives the window the
// start-up would give it: within the work area, frame and all.
TEST_F(E2eTest, UnderAWindowManagerALargerBoardFromTheRulesWindowFitsTheWorkArea)
{
    ASSERT_NO_FATAL_FAILURE(start_window_manager());
    if (IsSkipped())
        return;
    Board board;
    std::vector<int> next;
    ASSERT_NO_FATAL_FAILURE(start_game(&board, &next));
    focus_main();
    key("ctrl+r");
    Window rules = None;
    ASSERT_TRUE(wait_for(5000, [&] { return (rules = game_.window_named("quorb_Rules")) != None; }));
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", std::to_string(rules)}));
    ASSERT_TRUE(xdotool({"key", "--delay", "40", "4", "0", "Tab", "4", "0", "Return"}));
    ASSERT_TRUE(wait_for(5000, [&] { return game_.window_named("quorb_Rules") == None; })) << "the window stays open";
    int area[4];
    ASSERT_TRUE(work_area(&area));
    const Window f = frame_of(game_.main);
    Rect r;
    const bool fits = wait_for(5000, [&] {
        r = screen_rect(game_.dpy, f);
        return r.h > 600 && r.x >= area[0] && r.y >= area[1] && r.x + r.w <= area[0] + area[2]
               && r.y + r.h <= area[1] + area[3];
    });
    EXPECT_TRUE(fits) << "the frame at " << r.x << "," << r.y << " " << r.w << "x" << r.h << ", the work area "
                      << area[0] << "," << area[1] << " " << area[2] << "x" << area[3];
    EXPECT_NE(file_contents(home_ + "/.quorbrc").find("rules_xsize=40\nrules_ysize=40\n"), std::string::npos);
    quit_with();
}

// Any legal number of next balls: the main window stays on the screen and
// every next colour is shown.
TEST_F(E2eTest, ManyNextBallsAllShowWithinTheScreen)
{
    Display *dpy = game_.dpy;
    const int sw = DisplayWidth(dpy, DefaultScreen(dpy)), sh = DisplayHeight(dpy, DefaultScreen(dpy));
    // 99 asked, 80 played: on 81 cells the game keeps room for one more turn.
    const struct {
        int asked, shown;
    } cases[] = {{2, 2}, {40, 40}, {99, 80}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.asked) + " next balls");
        ASSERT_TRUE(write_file(home_ + "/.quorbrc", "rules_next=" + std::to_string(c.asked) + "\n"));
        start();
        ASSERT_TRUE(find_main_window());
        const Rect win = screen_rect(dpy, game_.main);
        EXPECT_GE(win.x, 0);
        EXPECT_GE(win.y, 0);
        EXPECT_LE(win.x + win.w, sw);
        EXPECT_LE(win.y + win.h, sh);
        std::vector<int> shown;
        EXPECT_TRUE(wait_for(3000, [&] { return int((shown = preview()).size()) == c.shown; }))
            << "the preview shows " << shown.size() << " balls";
        quit_with();
        if (HasFailure())
            return;
    }
}

// --- Themes ---

// "Huge", for high-density screens, plays as "Big" does.
TEST_F(E2eTest, GameWithTheHugeThemeIsPlayedWithTheMouse)
{
    ThemePictures huge;
    std::string error;
    const std::string dir = prefix_ + "/" + env_or_die("QUORB_E2E_DATADIR") + "/quorb/themes/Huge";
    ASSERT_TRUE(load_theme_pictures(dir, kBackground, &huge, &error)) << error;
    ASSERT_EQ(huge.cell.w, 96);
    ASSERT_TRUE(write_file(home_ + "/.quorbrc", "theme_name=Huge\n"));
    game_.theme = &huge;
    Board board;
    std::vector<int> next;
    ASSERT_NO_FATAL_FAILURE(start_game(&board, &next));
    play_moves(&board, &next, 3, true, [&](unsigned, const Board &b, const Move &m, int) {
        click(m.from);
        expect_jumping(b, m.from);
        click(m.to);
    });
    if (HasFatalFailure())
        return;
    quit_with();
}

// Where the main window is and how it is laid out: its frame, the window,
// and the board area's place in it.
struct WindowLayout {
    Rect frame, main;
    int board_dx = 0, board_dy = 0;
    bool operator==(const WindowLayout &o) const
    {
        return frame.w == o.frame.w && frame.h == o.frame.h && main.w == o.main.w && main.h == o.main.h
               && board_dx == o.board_dx && board_dy == o.board_dy;
    }
};

std::ostream &operator<<(std::ostream &out, const WindowLayout &l)
{
    return out << "frame " << l.frame.w << "x" << l.frame.h << ", window " << l.main.w << "x" << l.main.h
               << ", board at " << l.board_dx << "," << l.board_dy;
}

// Rules whose preview wraps into rows on a 1280 x 1024 screen, and rows of
// other lengths with "Small" and "Big".
const char kWrappingRules[] = "rules_xsize=60\nrules_ysize=40\nrules_colors=7\nrules_next=99\nrules_destroy=5\n";

// A theme switch by the Preferences window, with real keys, gives the main
// window the size and layout a fresh start with that theme gives it.
TEST_F(E2eTest, UnderAWindowManagerAThemeFromPreferencesLaysTheWindowOutAsAStartDoes)
{
    ASSERT_NO_FATAL_FAILURE(start_window_manager());
    if (IsSkipped())
        return;
    Display *dpy = game_.dpy;
    ThemePictures small_pictures;
    std::string error;
    const std::string small_dir = prefix_ + "/" + env_or_die("QUORB_E2E_DATADIR") + "/quorb/themes/Small";
    ASSERT_TRUE(load_theme_pictures(small_dir, kBackground, &small_pictures, &error)) << error;
    // The layout once it has stood still for half a second, with the board
    // (its top-left cells) drawn with pictures.
    auto settled_layout = [&](const ThemePictures &pictures, WindowLayout *out) {
        WindowLayout last;
        int same = 0;
        return wait_for(15000, [&] {
            Window main = game_.window_named("quorb_Main");
            if (!main)
                return false;
            WindowLayout now;
            now.frame = screen_rect(dpy, frame_of(main));
            now.main = screen_rect(dpy, main);
            if (!locate_board(x_capture(dpy, now.main.x, now.main.y, now.main.w, now.main.h), pictures, 2, 2,
                              &now.board_dx, &now.board_dy))
                return false;
            game_.main = main;
            same = now == last ? same + 1 : 0;
            last = now;
            *out = now;
            return same >= 5;
        }, 100);
    };
    ASSERT_TRUE(write_file(home_ + "/.quorbrc", std::string(kWrappingRules) + "theme_name=Big\n"));
    start();
    WindowLayout fresh;
    ASSERT_TRUE(settled_layout(theme_, &fresh)) << "no main window with a board of \"Big\"";
    quit_with();

    ASSERT_TRUE(write_file(home_ + "/.quorbrc", std::string(kWrappingRules) + "theme_name=Small\n"));
    start();
    WindowLayout small;
    ASSERT_TRUE(settled_layout(small_pictures, &small)) << "no main window with a board of \"Small\"";
    EXPECT_NE(small.board_dy, fresh.board_dy) << "the case needs preview rows that differ";
    // Control+P, "Big" typed into the theme list (two Tabs away), OK.
    focus_main();
    key("ctrl+p");
    Window prefs = None;
    ASSERT_TRUE(wait_for(5000, [&] { return (prefs = game_.window_named("quorb_Preferences")) != None; }));
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", std::to_string(prefs)}));
    ASSERT_TRUE(xdotool({"key", "--delay", "60", "Tab", "Tab", "B", "i", "g", "Return", "alt+o"}));
    ASSERT_TRUE(wait_for(5000, [&] { return game_.window_named("quorb_Preferences") == None; }))
        << "the window stays open";
    WindowLayout switched;
    ASSERT_TRUE(settled_layout(theme_, &switched)) << "the board is not drawn with \"Big\"";
    EXPECT_EQ(switched, fresh);
    int area[4];
    ASSERT_TRUE(work_area(&area));
    EXPECT_LE(switched.frame.x + switched.frame.w, area[0] + area[2]) << switched;
    EXPECT_LE(switched.frame.y + switched.frame.h, area[1] + area[3]) << switched;
    quit_with();
}

// An X server short of memory: the preferred theme's board pixmap cannot be
// had, so the game starts with the default theme and says why.
TEST_F(E2eTest, StartUpWhereTheServerCannotGiveTheBoardTriesTheDefaultTheme)
{
    ASSERT_NE(g_getenv("QUORB_TEST_X_HEADROOM_MB"), nullptr) << "needs an X server short of memory";
    ASSERT_TRUE(write_file(home_ + "/.quorbrc", "theme_name=Huge\nrules_xsize=99\nrules_ysize=99\n"));
    start();
    EXPECT_EQ(read_and_close_message_box(kFirstWindowMs),
              "Not enough X server memory for the 9504 x 9504 pixel board of theme \"Huge\"! Trying \"Big\"\n");
    // The cells in view show "Big"'s pictures.
    ASSERT_TRUE(wait_for(kFirstWindowMs, [&] {
        if (!(game_.main = game_.window_named("quorb_Main")))
            return false;
        const Rect win = screen_rect(game_.dpy, game_.main);
        int bx, by;
        return locate_board(x_capture(game_.dpy, win.x, win.y, win.w, win.h), theme_, 2, 2, &bx, &by);
    })) << "no board of \"Big\"";
    EXPECT_NE(file_contents(home_ + "/.quorbrc").find("theme_name=Huge"), std::string::npos)
        << "the file keeps the player's choice";
    quit_with();
}

// A server with room for a 99 x 99 board of "Small" but not of "Big": the
// start falls back past the default to the installed theme with the
// smallest cell, and says so.
TEST_F(E2eTest, StartUpWhereBigCannotBeHadStartsWithTheSmallestCell)
{
    ASSERT_NE(g_getenv("QUORB_TEST_X_HEADROOM_MB"), nullptr) << "needs an X server short of memory";
    ASSERT_TRUE(write_file(home_ + "/.quorbrc", "theme_name=Big\nrules_xsize=99\nrules_ysize=99\n"));
    ThemePictures small;
    std::string error;
    const std::string dir = prefix_ + "/" + env_or_die("QUORB_E2E_DATADIR") + "/quorb/themes/Small";
    ASSERT_TRUE(load_theme_pictures(dir, kBackground, &small, &error)) << error;
    start();
    EXPECT_EQ(read_and_close_message_box(kFirstWindowMs),
              "Not enough X server memory for the 4752 x 4752 pixel board of theme \"Big\"! Trying \"Small\"\n");
    ASSERT_TRUE(wait_for(kFirstWindowMs, [&] {
        if (!(game_.main = game_.window_named("quorb_Main")))
            return false;
        const Rect win = screen_rect(game_.dpy, game_.main);
        int bx, by;
        return locate_board(x_capture(game_.dpy, win.x, win.y, win.w, win.h), small, 2, 2, &bx, &by);
    })) << "no board of \"Small\"";
    EXPECT_TRUE(other_windows().empty()) << "a second message box";
    quit_with();
}

// A first start, with no theme in ~/.quorbrc, takes "Huge" on a screen of
// 190 dpi or more and the default "Big" on others, and saves nothing for
// it; a theme the rc file names is played on any screen.
TEST_F(E2eTest, FirstStartTakesTheThemeForTheScreensDensity)
{
    const int w = DisplayWidth(game_.dpy, 0), w_mm = DisplayWidthMM(game_.dpy, 0);
    ASSERT_GT(w_mm, 0);
    const double dpi = w * 25.4 / w_mm;
    const bool dense = dpi >= 190;
    const std::string for_screen = dense ? "Huge" : "Big", other = dense ? "Big" : "Huge";
    SCOPED_TRACE(std::to_string(dpi) + " dpi");
    const struct {
        bool rc_file;
        std::string rc, theme;
    } cases[] = {
        {false, "", for_screen},
        {true, "show_hints=yes\n", for_screen}, // an rc file that names no theme
        {true, "theme_name=" + other + "\n", other},
    };
    const std::string rc = home_ + "/.quorbrc";
    for (const auto &c : cases) {
        SCOPED_TRACE((c.rc_file ? "rc file of " + c.rc.substr(0, c.rc.size() - 1) : std::string("no rc file")) + ", plays "
                     + c.theme);
        g_unlink(rc.c_str());
        if (c.rc_file) {
            ASSERT_TRUE(write_file(rc, c.rc));
        }
        ThemePictures pictures;
        std::string error;
        const std::string dir = prefix_ + "/" + env_or_die("QUORB_E2E_DATADIR") + "/quorb/themes/" + c.theme;
        ASSERT_TRUE(load_theme_pictures(dir, kBackground, &pictures, &error)) << error;
        game_.theme = &pictures;
        Board board;
        std::vector<int> next;
        ASSERT_NO_FATAL_FAILURE(start_game(&board, &next));
        EXPECT_TRUE(other_windows().empty()) << "a message box is open";
        quit_with();
        game_.theme = &theme_;
        if (c.rc_file) {
            EXPECT_EQ(file_contents(rc), c.rc) << "the rc file stays as it was";
        } else {
            EXPECT_FALSE(g_file_test(rc.c_str(), G_FILE_TEST_EXISTS)) << "nothing is saved for it";
        }
    }
}

// --- Start-up: the theme, the first deal, the accelerator map and the locale ---

TEST_F(E2eTest, APreferredThemeThatDoesNotLoadGivesWayToTheDefault)
{
    ASSERT_TRUE(write_file(home_ + "/.quorbrc", "theme_name=Nowhere\n"));
    start();
    EXPECT_EQ(read_and_close_message_box(kFirstWindowMs), "Failed loading theme \"Nowhere\"! Trying \"Big\"\n");
    ASSERT_TRUE(wait_for(5000, [&] { return other_windows().empty(); })) << "the box stays open";
    // The game goes on in the default theme: a board of its pictures.
    ASSERT_TRUE(find_main_window()) << "no main window after the fallback";
    EXPECT_EQ(ball_count(still_board()), kDestroy);
    quit_with();
}

TEST_F(E2eTest, EachStartDealsItsOwnBalls)
{
    // Three starts alike in everything but the moment.
    std::vector<std::pair<Board, std::vector<int>>> deals;
    for (int i = 0; i < 3; i++) {
        Board board;
        std::vector<int> next;
        ASSERT_NO_FATAL_FAILURE(start_game(&board, &next));
        quit_with();
        deals.emplace_back(board, next);
    }
    EXPECT_FALSE(deals[0] == deals[1] && deals[1] == deals[2]) << "every start deals\n" << show(deals[0].first);
}

TEST_F(E2eTest, ANewAcceleratorMapGetsTheModeTheUmaskAllows)
{
    for (const mode_t mask : {mode_t(0), mode_t(002), mode_t(027), mode_t(077)}) {
        SCOPED_TRACE(mask);
        remove_tree(home_ + "/.quorb");
        // The map is saved into ~/.quorb, not made for it.
        ASSERT_EQ(g_mkdir((home_ + "/.quorb").c_str(), 0700), 0);
        const mode_t old = umask(mask);
        Board board;
        std::vector<int> next;
        start_game(&board, &next);
        umask(old);
        if (HasFatalFailure())
            return;
        quit_with();
        struct stat st;
        ASSERT_EQ(stat((home_ + "/.quorb/accel.map").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
    }
}

TEST_F(E2eTest, AnAcceleratorMapThatCannotBeUsedIsNamedAtTheStartAndTheEnd)
{
    const std::string map = home_ + "/.quorb/accel.map";
    struct Case {
        const char *what;
        std::function<void()> make;
        std::string said;
        std::vector<int> refused = {}; // system calls that fail with EIO
    };
    const std::string not_regular = "quorb: " + map + ": not a regular file; the keyboard shortcuts are not ";
    const Case cases[] = {
        {"a link to itself",
         [&] { ASSERT_EQ(symlink(map.c_str(), map.c_str()), 0); },
         "quorb: " + map + ": " + g_strerror(ELOOP) + "; the keyboard shortcuts are not read\n" + "quorb: " + map
             + ": " + g_strerror(ELOOP) + "; the keyboard shortcuts are not saved\n"},
        {"a directory", [&] { ASSERT_EQ(g_mkdir(map.c_str(), 0700), 0); },
         not_regular + "read\n" + "quorb: " + map + ": " + g_strerror(EISDIR) + "; the keyboard shortcuts are not saved\n"},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(map.c_str(), 0600), 0); },
         not_regular + "read\n" + "quorb: " + map + ": " + g_strerror(ENXIO) + "; the keyboard shortcuts are not saved\n"},
        {"a link to /dev/null", [&] { ASSERT_EQ(symlink("/dev/null", map.c_str()), 0); },
         not_regular + "read\n" + not_regular + "saved\n"},
        // Last: the case skips the test where no seccomp filter can be had.
        {"a new map that cannot be cut", [] {},
         "quorb: " + map + ": " + g_strerror(EIO) + "; the keyboard shortcuts are not saved\n", {__NR_ftruncate}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.refused.empty() && !refusing_calls_works())
            GTEST_SKIP() << "no seccomp filter can be installed here to refuse the calls";
        remove_tree(home_ + "/.quorb");
        ASSERT_EQ(g_mkdir(("" + home_ + "/.quorb").c_str(), 0700), 0);
        ASSERT_NO_FATAL_FAILURE(c.make());
        ASSERT_TRUE(write_file(stderr_log_, ""));
        Board board;
        std::vector<int> next;
        std::function<bool()> refuse;
        if (!c.refused.empty())
            refuse = [&] { return refuse_calls(c.refused, EIO); };
        ASSERT_NO_FATAL_FAILURE(start_game(&board, &next, refuse));
        quit_with();
        std::string err = program_stderr();
        // What fontconfig says of a fresh home is no part of it.
        for (size_t at; (at = err.find("Fontconfig error: No writable cache directories\n")) != std::string::npos;)
            err.erase(at, 48);
        EXPECT_EQ(err, c.said);
        if (HasFailure())
            return;
    }
}

TEST_F(E2eTest, ALocaleTheSystemLacksIsNamedAndTheGameRunsInC)
{
    start({"LC_ALL=xx_XX.UTF-8"});
    ASSERT_TRUE(find_main_window());
    EXPECT_EQ(ball_count(still_board()), kDestroy);
    quit_with();
    const std::string err = program_stderr();
    const std::string warning = "WARNING **: ";
    const size_t at = err.find("Locale not supported by C library.\n\tUsing the fallback 'C' locale.\n");
    ASSERT_NE(at, std::string::npos) << err;
    const size_t line = err.rfind('\n', at);
    const size_t line_start = line == std::string::npos ? 0 : line + 1;
    EXPECT_NE(err.substr(line_start, at - line_start).find(warning), std::string::npos) << err;
    // The warning is what was asked for; nothing else may be there.
    const std::string rest = err.substr(0, line_start)
        + err.substr(at + strlen("Locale not supported by C library.\n\tUsing the fallback 'C' locale.\n"));
    EXPECT_TRUE(stderr_faults(rest).empty()) << rest;
    ASSERT_TRUE(write_file(stderr_log_, rest));
}

// Start-up ends with status 1, before any window, when the writer cannot be
// split off or the group privilege cannot be given up.
TEST_F(E2eTest, AStartThatCannotSplitOffTheWriterOrDropThePrivilegeEndsWithStatusOne)
{
    if (!refusing_calls_works())
        GTEST_SKIP() << "no seccomp filter can be installed here to refuse the calls";
    struct Case {
        const char *what;
        std::vector<int> refused;
        int err;
        std::string says; // on standard output
    };
    const Case cases[] = {
        {"no process for the writer", {__NR_clone, __NR_clone3}, EAGAIN,
         std::string("cannot fork: ") + g_strerror(EAGAIN) + "\n"},
        {"the privilege not given up", {__NR_setregid, __NR_setresgid}, EPERM, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = logs_.file("stdout");
        // The leak checker stops the process with a thread of its own, which
        // the refused fork would refuse as well.
        game_.pid = start_program({prefix_ + "/bin/quorb"}, {"HOME=" + home_, "ASAN_OPTIONS=detect_leaks=0"},
                                  stderr_log_, [&] {
                                      const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                                      return fd >= 0 && dup2(fd, STDOUT_FILENO) == STDOUT_FILENO && close(fd) == 0
                                          && refuse_calls(c.refused, c.err);
                                  });
        ASSERT_GT(game_.pid, 0);
        int status = 0;
        ASSERT_TRUE(wait_exit(20000, &status)) << "the game goes on";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
        EXPECT_EQ(file_contents(out), c.says);
    }
}

} // namespace
