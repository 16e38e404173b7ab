// One short game of the installed quorb under valgrind's memcheck: select,
// move, undo, a game over with the name entry, the hall of fame, Control+Q.
// Small rules (a 7 x 7 board, six balls of six colours a turn, lines of 3)
// make the game end within a few moves. Valgrind's exit status tells whether
// it found an invalid access, a use of uninitialised memory or a definite
// leak that the suppressions do not name; its report is kept in the log.
#include <gtest/gtest.h>

#include <glib/gstdio.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "screen.h"

namespace {

constexpr int kSide = 7, kColours = 6, kNext = 6, kDestroy = 3;
constexpr guint32 kBackground = 0x666666;
// Valgrind's exit status for errors it found.
constexpr int kErrorStatus = 97;

std::string env(const char *name)
{
    const char *v = g_getenv(name);
    return v ? v : "";
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool xdotool(const std::vector<std::string> &args)
{
    std::vector<gchar *> argv{const_cast<gchar *>("xdotool")};
    for (const std::string &a : args)
        argv.push_back(const_cast<gchar *>(a.c_str()));
    argv.push_back(NULL);
    gint status = -1;
    if (!g_spawn_sync(NULL, argv.data(), NULL, G_SPAWN_SEARCH_PATH, NULL, NULL, NULL, NULL, &status, NULL))
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool wait_for(int ms, const std::function<bool()> &cond)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        if (cond())
            return true;
        sleep_ms(100);
    } while (std::chrono::steady_clock::now() < end);
    return cond();
}

using Board = std::vector<int>;

bool reachable(const Board &b, int from, int to)
{
    std::vector<bool> seen(b.size());
    std::deque<int> todo{from};
    seen[size_t(from)] = true;
    while (!todo.empty()) {
        const int n = todo.front();
        todo.pop_front();
        if (n == to)
            return true;
        const int x = n % kSide, y = n / kSide;
        const int steps[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
        for (auto &s : steps) {
            const int nx = x + s[0], ny = y + s[1];
            const int m = ny * kSide + nx;
            if (nx >= 0 && ny >= 0 && nx < kSide && ny < kSide && !seen[size_t(m)] && b[size_t(m)] == 0) {
                seen[size_t(m)] = true;
                todo.push_back(m);
            }
        }
    }
    return false;
}

// Whether a straight line of kDestroy or more balls of one colour exists.
bool has_line(const Board &b)
{
    const int dirs[4][2] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}};
    for (int y = 0; y < kSide; y++)
        for (int x = 0; x < kSide; x++) {
            const int c = b[size_t(y * kSide + x)];
            for (auto &d : dirs) {
                int len = 0;
                for (int nx = x, ny = y; c && nx >= 0 && ny >= 0 && nx < kSide && ny < kSide &&
                                         b[size_t(ny * kSide + nx)] == c;
                     nx += d[0], ny += d[1])
                    len++;
                if (len >= kDestroy)
                    return true;
            }
        }
    return false;
}

// A legal move that makes a line when want_line is set (if there is one),
// else one that makes none (if there is one); from = -1 when none is legal.
std::pair<int, int> choose_move(const Board &b, bool want_line)
{
    std::pair<int, int> any{-1, -1};
    for (int from = 0; from < int(b.size()); from++)
        for (int to = 0; b[size_t(from)] && to < int(b.size()); to++) {
            if (b[size_t(to)] || !reachable(b, from, to))
                continue;
            Board moved = b;
            moved[size_t(to)] = b[size_t(from)];
            moved[size_t(from)] = 0;
            if (has_line(moved) == want_line)
                return {from, to};
            if (any.first < 0)
                any = {from, to};
        }
    return any;
}

int balls(const Board &b) { return int(std::count_if(b.begin(), b.end(), [](int c) { return c > 0; })); }

class MemcheckGame : public ::testing::Test {
protected:
    void SetUp() override
    {
        prefix_ = env("QUORB_E2E_PREFIX");
        ASSERT_FALSE(prefix_.empty()) << "QUORB_E2E_PREFIX is not set";
        std::string error;
        ASSERT_TRUE(load_theme_pictures(prefix_ + "/" + env("QUORB_E2E_DATADIR") + "/quorb/themes/Big",
                                        kBackground, &theme_, &error))
            << error;
        dpy_ = x_open();
        ASSERT_NE(dpy_, nullptr);
        gchar *d = g_dir_make_tmp("quorb-memcheck-XXXXXX", NULL);
        home_ = d;
        g_free(d);
        std::ofstream(home_ + "/.quorbrc") << "rules_xsize=" << kSide << "\nrules_ysize=" << kSide
                                           << "\nrules_colors=" << kColours << "\nrules_next=" << kNext
                                           << "\nrules_destroy=" << kDestroy << "\n";
        // The hall of fame this game adds to is given back afterwards, in
        // place, with its owner, group and mode. Valgrind runs the program
        // without its set-group-ID bit, so for the game the file is given
        // the group the writer then runs with: it writes only a file of its
        // own group.
        score_file_ = env("QUORB_E2E_SCORE_FILE");
        gchar *old = NULL;
        gsize len = 0;
        ASSERT_TRUE(g_file_get_contents(score_file_.c_str(), &old, &len, NULL)) << score_file_;
        old_scores_.assign(old, len);
        g_free(old);
        ASSERT_EQ(stat(score_file_.c_str(), &score_stat_), 0);
        ASSERT_EQ(chown(score_file_.c_str(), uid_t(-1), getegid()), 0) << score_file_;
        ASSERT_EQ(chmod(score_file_.c_str(), 0664), 0);
        score_file_changed_ = true;
    }

    void TearDown() override
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, NULL, 0);
        }
        if (score_file_changed_) {
            FILE *f = fopen(score_file_.c_str(), "w");
            if (f) {
                fwrite(old_scores_.data(), 1, old_scores_.size(), f);
                fclose(f);
            }
            EXPECT_EQ(chown(score_file_.c_str(), uid_t(-1), score_stat_.st_gid), 0);
            EXPECT_EQ(chmod(score_file_.c_str(), score_stat_.st_mode & 07777), 0);
        }
        if (dpy_)
            XCloseDisplay(dpy_);
        gchar *argv[] = {const_cast<gchar *>("rm"), const_cast<gchar *>("-rf"),
                         const_cast<gchar *>(home_.c_str()), NULL};
        g_spawn_sync(NULL, argv, NULL, G_SPAWN_SEARCH_PATH, NULL, NULL, NULL, NULL, NULL, NULL);
    }

    void start(const std::string &log)
    {
        // Valgrind will not run a set-group-ID file: it runs a plain copy of
        // the installed program, which finds its data by the same paths.
        const std::string program = home_ + "/quorb";
        gchar *bytes = NULL;
        gsize len = 0;
        ASSERT_TRUE(g_file_get_contents((prefix_ + "/bin/quorb").c_str(), &bytes, &len, NULL));
        ASSERT_TRUE(g_file_set_contents(program.c_str(), bytes, gssize(len), NULL));
        g_free(bytes);
        ASSERT_EQ(g_chmod(program.c_str(), 0755), 0);
        const std::string supp = "--suppressions=" + env("QUORB_MEMCHECK_SUPP");
        const std::string log_file = "--log-file=" + log;
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            setenv("HOME", home_.c_str(), 1);
            // Slices would hide GLib allocations from memcheck.
            setenv("G_SLICE", "always-malloc", 1);
            execlp("valgrind", "valgrind", "--tool=memcheck", "--leak-check=full",
                   "--show-leak-kinds=definite", "--errors-for-leak-kinds=definite",
                   ("--error-exitcode=" + std::to_string(kErrorStatus)).c_str(), "--num-callers=30",
                   "--child-silent-after-fork=yes", supp.c_str(), log_file.c_str(), program.c_str(),
                   (char *)NULL);
            _exit(127);
        }
    }

    Window window_named(const char *name)
    {
        for (Window w : x_windows_of(dpy_, pid_))
            if (x_wm_name(dpy_, w) == name)
                return w;
        return None;
    }

    bool locate()
    {
        main_ = window_named("quorb_Main");
        if (main_ == None)
            return false;
        int wx, wy, ww, wh, bx, by;
        x_screen_origin(dpy_, main_, &wx, &wy);
        x_size(dpy_, main_, &ww, &wh);
        if (!locate_board(x_capture(dpy_, wx, wy, ww, wh), theme_, kSide, kSide, &bx, &by))
            return false;
        board_x_ = wx + bx;
        board_y_ = wy + by;
        return true;
    }

    // What the board shows now. The window may still be taking its size,
    // which moves the board: it is looked for again when it is not where it was.
    std::vector<CellSeen> cells()
    {
        auto read = [&] {
            return read_board(x_capture(dpy_, board_x_, board_y_, kSide * theme_.cell.w, kSide * theme_.cell.h),
                              theme_, kSide, kSide);
        };
        std::vector<CellSeen> seen = read();
        if (std::any_of(seen.begin(), seen.end(), [](const CellSeen &c) { return c.colour < 0; }) && locate())
            seen = read();
        return seen;
    }

    // The board once every cell shows a still picture of the theme; empty
    // when it does not settle.
    Board still_board(int ms = 20000)
    {
        Board b;
        wait_for(ms, [&] {
            std::vector<CellSeen> cells = this->cells();
            if (std::any_of(cells.begin(), cells.end(), [](const CellSeen &c) { return c.colour < 0 || c.jumping; }))
                return false;
            b.clear();
            for (const CellSeen &c : cells)
                b.push_back(c.colour);
            return true;
        });
        return b;
    }

    // Keys that take the keyboard cursor from where it is to node n.
    std::vector<std::string> cursor_to(int n)
    {
        std::vector<std::string> keys;
        for (; cx_ < n % kSide; cx_++)
            keys.push_back("Right");
        for (; cx_ > n % kSide; cx_--)
            keys.push_back("Left");
        for (; cy_ < n / kSide; cy_++)
            keys.push_back("Down");
        for (; cy_ > n / kSide; cy_--)
            keys.push_back("Up");
        return keys;
    }

    // Moves the cursor to node n and presses the select key there.
    void select_at(int n)
    {
        std::vector<std::string> keys = cursor_to(n);
        keys.push_back("space");
        keys_to(main_, keys);
    }

    void keys_to(Window w, const std::vector<std::string> &keys)
    {
        ASSERT_TRUE(xdotool({"windowfocus", "--sync", std::to_string(w)}));
        std::vector<std::string> args{"key", "--delay", "100"};
        args.insert(args.end(), keys.begin(), keys.end());
        ASSERT_TRUE(xdotool(args));
    }

    // Selects the ball at from, waits until it jumps, then moves it to to;
    // with the keyboard, which knows no pixel positions.
    void move(const Board &b, std::pair<int, int> m)
    {
        select_at(m.first);
        const bool jumps = wait_for(60000, [&] {
            std::vector<CellSeen> cells = this->cells();
            return cells[size_t(m.first)].colour == b[size_t(m.first)] && cells[size_t(m.first)].jumping;
        });
        ASSERT_TRUE(jumps) << "the selected ball does not jump";
        select_at(m.second);
    }

    std::string prefix_, home_, score_file_, old_scores_;
    struct stat score_stat_ = {};
    bool score_file_changed_ = false;
    ThemePictures theme_;
    Display *dpy_ = nullptr;
    pid_t pid_ = -1;
    Window main_ = None;
    int board_x_ = 0, board_y_ = 0;
    int cx_ = 0, cy_ = 0; // the keyboard cursor, at the top-left cell at start
};

// Progress on standard error, so that a slow run shows where it is.
void step(const std::string &what)
{
    static const gint64 start = g_get_monotonic_time();
    fprintf(stderr, "[%5.1f s] %s\n", double(g_get_monotonic_time() - start) / 1e6, what.c_str());
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(MemcheckGame, ShortGameHasNoMemoryErrors)
{
    const std::string log = env("QUORB_MEMCHECK_LOG").empty() ? home_ + "/memcheck.log" : env("QUORB_MEMCHECK_LOG");
    start(log);
    int status = -1;
    ASSERT_TRUE(wait_for(90000, [&] { return locate() || waitpid(pid_, &status, WNOHANG) == pid_; }));
    ASSERT_NE(main_, None) << "no board under valgrind:\n" << read_file(log);
    Board board = still_board();
    ASSERT_EQ(board.size(), size_t(kSide * kSide));

    step("board shown");
    // Select and move, then take the move back.
    const auto first = choose_move(board, false);
    ASSERT_GE(first.first, 0);
    ASSERT_NO_FATAL_FAILURE(move(board, first));
    ASSERT_TRUE(wait_for(20000, [&] { return still_board(2000) != board; })) << "the move shows no change";
    step("moved");
    keys_to(main_, {"ctrl+u"});
    ASSERT_TRUE(wait_for(20000, [&] { return still_board(2000) == board; })) << "undo does not restore the board";

    step("undone");
    // Moves until a game over asks for a name: first one that makes a line,
    // so that the score earns a place, then moves that make none, so that
    // the board fills.
    Window name_box = None;
    bool scored = false;
    for (int moves = 0; moves < 50 && name_box == None; moves++) {
        board = still_board();
        ASSERT_FALSE(board.empty()) << "the board does not settle";
        const auto m = choose_move(board, !scored);
        ASSERT_GE(m.first, 0);
        ASSERT_NO_FATAL_FAILURE(move(board, m));
        Board after;
        wait_for(20000, [&] {
            name_box = window_named("quorb_Inputname");
            return name_box != None || (!(after = still_board(500)).empty() && after != board);
        });
        // A removal brings no new balls; a new game (after a game over that
        // earned no place) has to score again.
        if (!after.empty() && balls(after) <= kNext && balls(board) > kNext + 1)
            scored = false;
        else
            scored = scored || (!after.empty() && balls(after) < balls(board));
        step("move " + std::to_string(moves + 1) + (scored ? ", scored" : ""));
        if (name_box == None)
            wait_for(scored && balls(after) + kNext >= kSide * kSide ? 5000 : 300,
                     [&] { return (name_box = window_named("quorb_Inputname")) != None; });
    }
    ASSERT_NE(name_box, None) << "no game over with a name entry";
    step("name entry");
    keys_to(name_box, {"ctrl+a", "M", "e", "m", "Return"});
    Window hall = None;
    ASSERT_TRUE(wait_for(20000, [&] { return (hall = window_named("quorb-scores")) != None; })) << "no hall of fame";
    keys_to(hall, {"Escape"});
    ASSERT_TRUE(wait_for(20000, [&] { return window_named("quorb-scores") == None; }));
    // The writer files the result on its own time.
    EXPECT_TRUE(wait_for(20000, [&] { return read_file(score_file_).find("Mem\t") != std::string::npos; }))
        << "the result was not filed; the score file holds:\n" << read_file(score_file_);

    // The hall of fame from the menu's accelerator, then quit.
    keys_to(main_, {"ctrl+h"});
    ASSERT_TRUE(wait_for(20000, [&] { return (hall = window_named("quorb-scores")) != None; }));
    keys_to(hall, {"Escape"});
    ASSERT_TRUE(wait_for(20000, [&] { return window_named("quorb-scores") == None; }));
    step("quit");
    keys_to(main_, {"ctrl+q"});
    ASSERT_TRUE(wait_for(120000, [&] { return waitpid(pid_, &status, WNOHANG) == pid_; })) << "no exit";
    pid_ = -1;
    const std::string report = read_file(log);
    ASSERT_TRUE(WIFEXITED(status)) << report;
    EXPECT_NE(WEXITSTATUS(status), kErrorStatus) << "memcheck found errors:\n" << report;
    EXPECT_EQ(WEXITSTATUS(status), 0) << report;
    EXPECT_NE(report.find("ERROR SUMMARY: 0 errors"), std::string::npos) << report;
}

} // namespace
