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

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "child_process.h"
#include "driver.h"
#include "tempdir.h"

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

// Under valgrind the program is slow: the screen is looked at half as often
// as elsewhere, to leave the machine to it.
bool wait_for(int ms, const std::function<bool()> &cond) { return ::wait_for(ms, cond, 100); }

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
        game_.dpy = x_open();
        ASSERT_NE(game_.dpy, nullptr);
        gchar *d = g_dir_make_tmp("quorb-memcheck-XXXXXX", NULL);
        home_ = d;
        g_free(d);
        // Beside HOME, which the program may fill as it likes.
        stderr_log_ = home_ + ".stderr";
        std::ofstream(home_ + "/.quorbrc") << "rules_xsize=" << kSide << "\nrules_ysize=" << kSide
                                           << "\nrules_colors=" << kColours << "\nrules_next=" << kNext
                                           << "\nrules_destroy=" << kDestroy << "\n";
        // The hall of fame this game adds to is given back afterwards, in
        // place, with its owner, group and mode. Valgrind runs the program
        // without its set-group-ID bit, so for the game the file is given
        // the group the writer then runs with: it writes only a file of its
        // own group, and so is the writers' lock file.
        score_file_ = env("QUORB_E2E_SCORE_FILE");
        gchar *old = NULL;
        gsize len = 0;
        ASSERT_TRUE(g_file_get_contents(score_file_.c_str(), &old, &len, NULL)) << score_file_;
        old_scores_.assign(old, len);
        g_free(old);
        ASSERT_EQ(stat(score_file_.c_str(), &score_stat_), 0);
        lock_file_ = score_file_ + ".lock";
        ASSERT_EQ(stat(lock_file_.c_str(), &lock_stat_), 0) << lock_file_;
        score_file_changed_ = true;
        ASSERT_EQ(chown(score_file_.c_str(), uid_t(-1), getegid()), 0) << score_file_;
        ASSERT_EQ(chmod(score_file_.c_str(), 0664), 0);
        ASSERT_EQ(chown(lock_file_.c_str(), uid_t(-1), getegid()), 0) << lock_file_;
    }

    void TearDown() override
    {
        if (game_.pid > 0) {
            signal_child(game_.pid, SIGKILL);
            wait_child(game_.pid, NULL, 0);
        }
        if (score_file_changed_) {
            FILE *f = fopen(score_file_.c_str(), "w");
            if (f) {
                fwrite(old_scores_.data(), 1, old_scores_.size(), f);
                fclose(f);
            }
            EXPECT_EQ(chown(score_file_.c_str(), uid_t(-1), score_stat_.st_gid), 0);
            EXPECT_EQ(chmod(score_file_.c_str(), score_stat_.st_mode & 07777), 0);
            EXPECT_EQ(chown(lock_file_.c_str(), uid_t(-1), lock_stat_.st_gid), 0);
            EXPECT_EQ(chmod(lock_file_.c_str(), lock_stat_.st_mode & 07777), 0);
        }
        if (game_.dpy)
            XCloseDisplay(game_.dpy);
        // No warning, critical or failed assertion may be among what the game printed.
        const std::string err =
            g_file_test(stderr_log_.c_str(), G_FILE_TEST_EXISTS) ? file_contents(stderr_log_) : "";
        if (!err.empty())
            fprintf(stderr, "--- quorb's standard error ---\n%s--- end ---\n", err.c_str());
        for (const std::string &line : stderr_faults(err))
            ADD_FAILURE() << "quorb wrote on its standard error: " << line;
        g_unlink(stderr_log_.c_str());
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
        // Slices would hide GLib allocations from memcheck.
        game_.pid = start_program({"valgrind", "--tool=memcheck", "--leak-check=full",
                                   "--show-leak-kinds=definite", "--errors-for-leak-kinds=definite",
                                   "--error-exitcode=" + std::to_string(kErrorStatus), "--num-callers=30",
                                   "--child-silent-after-fork=yes", supp, log_file, program},
                                  {"HOME=" + home_, "G_SLICE=always-malloc"}, stderr_log_);
        ASSERT_GT(game_.pid, 0);
    }

    // The board once every cell shows a still picture of the theme; empty
    // when it does not settle.
    Board still_board(int ms = 20000)
    {
        Board b;
        wait_for(ms, [&] { return still_colours(game_.seen(), &b); });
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
        keys_to(game_.main, keys);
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
    void move(const Board &b, Move m)
    {
        select_at(m.from);
        const bool jumps = wait_for(60000, [&] {
            std::vector<CellSeen> cells = game_.seen();
            return cells[size_t(m.from)].colour == b[size_t(m.from)] && cells[size_t(m.from)].jumping;
        });
        ASSERT_TRUE(jumps) << "the selected ball does not jump";
        select_at(m.to);
    }

    std::string prefix_, home_, score_file_, lock_file_, old_scores_, stderr_log_;
    struct stat score_stat_ = {}, lock_stat_ = {};
    bool score_file_changed_ = false;
    ThemePictures theme_;
    GameOnScreen game_{.theme = &theme_, .width = kSide, .height = kSide};
    int cx_ = 0, cy_ = 0; // the keyboard cursor, at the top-left cell at start
};

// Progress on standard error, so that a slow run shows where it is.
void step(const std::string &what)
{
    static const gint64 start = g_get_monotonic_time();
    fprintf(stderr, "[%5.1f s] %s\n", double(g_get_monotonic_time() - start) / 1e6, what.c_str());
}

TEST_F(MemcheckGame, ShortGameHasNoMemoryErrors)
{
    const std::string log = env("QUORB_MEMCHECK_LOG").empty() ? home_ + "/memcheck.log" : env("QUORB_MEMCHECK_LOG");
    start(log);
    int status = -1;
    ASSERT_TRUE(wait_for(90000, [&] { return game_.locate() || wait_child(game_.pid, &status, WNOHANG) == game_.pid; }));
    ASSERT_NE(game_.main, None) << "no board under valgrind:\n" << file_contents(log);
    Board board = still_board();
    ASSERT_EQ(board.size(), size_t(kSide * kSide));

    step("board shown");
    // Select and move, then take the move back.
    const auto first = first_move(board, kSide, kDestroy, false);
    ASSERT_GE(first.from, 0);
    ASSERT_NO_FATAL_FAILURE(move(board, first));
    ASSERT_TRUE(wait_for(20000, [&] { return still_board(2000) != board; })) << "the move shows no change";
    step("moved");
    keys_to(game_.main, {"ctrl+u"});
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
        const auto m = first_move(board, kSide, kDestroy, !scored);
        ASSERT_GE(m.from, 0);
        ASSERT_NO_FATAL_FAILURE(move(board, m));
        Board after;
        wait_for(20000, [&] {
            name_box = game_.window_named("quorb_Inputname");
            return name_box != None || (!(after = still_board(500)).empty() && after != board);
        });
        // A removal brings no new balls; a new game (after a game over that
        // earned no place) has to score again.
        if (!after.empty() && ball_count(after) <= kNext && ball_count(board) > kNext + 1)
            scored = false;
        else
            scored = scored || (!after.empty() && ball_count(after) < ball_count(board));
        step("move " + std::to_string(moves + 1) + (scored ? ", scored" : ""));
        if (name_box == None)
            wait_for(scored && ball_count(after) + kNext >= kSide * kSide ? 5000 : 300,
                     [&] { return (name_box = game_.window_named("quorb_Inputname")) != None; });
    }
    ASSERT_NE(name_box, None) << "no game over with a name entry";
    step("name entry");
    keys_to(name_box, {"ctrl+a", "M", "e", "m", "Return"});
    Window hall = None;
    ASSERT_TRUE(wait_for(20000, [&] { return (hall = game_.window_named("quorb-scores")) != None; }))
        << "no hall of fame";
    keys_to(hall, {"Escape"});
    ASSERT_TRUE(wait_for(20000, [&] { return game_.window_named("quorb-scores") == None; }));
    // The writer files the result on its own time.
    EXPECT_TRUE(wait_for(20000, [&] { return file_contents(score_file_).find("Mem\t") != std::string::npos; }))
        << "the result was not filed; the score file holds:\n" << file_contents(score_file_);

    // The hall of fame from the menu's accelerator, then quit.
    keys_to(game_.main, {"ctrl+h"});
    ASSERT_TRUE(wait_for(20000, [&] { return (hall = game_.window_named("quorb-scores")) != None; }));
    keys_to(hall, {"Escape"});
    ASSERT_TRUE(wait_for(20000, [&] { return game_.window_named("quorb-scores") == None; }));
    step("quit");
    keys_to(game_.main, {"ctrl+q"});
    ASSERT_TRUE(wait_for(120000, [&] { return wait_child(game_.pid, &status, WNOHANG) == game_.pid; })) << "no exit";
    game_.pid = -1;
    const std::string report = file_contents(log);
    ASSERT_TRUE(WIFEXITED(status)) << report;
    EXPECT_NE(WEXITSTATUS(status), kErrorStatus) << "memcheck found errors:\n" << report;
    EXPECT_EQ(WEXITSTATUS(status), 0) << report;
    EXPECT_NE(report.find("ERROR SUMMARY: 0 errors"), std::string::npos) << report;
}

} // namespace
