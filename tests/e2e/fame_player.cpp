// Plays a running quorb (already started by the caller, under any user) to a
// result in the hall of fame: it reads the board from the screen, makes one
// move that completes a line, then fills the board with moves that make
// none, and at game over files the name offered in the name entry with
// Return. It ends with status 0 once the hall of fame window shows, 1 on a
// failure or after the time-out.
//
//   quorb_fame_player PID THEMEDIR WIDTH HEIGHT LINE
//
// The rules given must be those the game plays (from its preferences file).
#include <glib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "screen.h"

namespace {

int width, height, line;
using Board = std::vector<int>; // colour per node, 0 empty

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

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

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
        const int x = n % width, y = n / width;
        const int steps[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
        for (auto &s : steps) {
            const int nx = x + s[0], ny = y + s[1];
            if (nx < 0 || ny < 0 || nx >= width || ny >= height)
                continue;
            const int m = ny * width + nx;
            if (!seen[size_t(m)] && b[size_t(m)] == 0) {
                seen[size_t(m)] = true;
                todo.push_back(m);
            }
        }
    }
    return false;
}

bool has_line(const Board &b)
{
    const int dirs[4][2] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}};
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const int c = b[size_t(y * width + x)];
            for (auto &d : dirs) {
                int len = 0;
                for (int nx = x, ny = y; c && nx >= 0 && ny >= 0 && nx < width && ny < height
                                         && b[size_t(ny * width + nx)] == c;
                     nx += d[0], ny += d[1])
                    len++;
                if (len >= line)
                    return true;
            }
        }
    return false;
}

// The first legal move whose result does (want_line) or does not complete a
// line; from = -1 when there is none.
std::pair<int, int> find_move(const Board &b, bool want_line)
{
    for (int from = 0; from < int(b.size()); from++)
        for (int to = 0; b[size_t(from)] && to < int(b.size()); to++) {
            if (b[size_t(to)] || !reachable(b, from, to))
                continue;
            Board moved = b;
            moved[size_t(to)] = moved[size_t(from)];
            moved[size_t(from)] = 0;
            if (has_line(moved) == want_line)
                return {from, to};
        }
    return {-1, -1};
}

int balls(const Board &b) { return int(std::count_if(b.begin(), b.end(), [](int c) { return c > 0; })); }

struct Game {
    Display *dpy;
    pid_t pid;
    ThemePictures theme;
    Window main = None;
    int board_x = 0, board_y = 0;

    Window window_named(const std::string &name)
    {
        for (Window w : x_windows_of(dpy, pid))
            if (x_wm_name(dpy, w) == name)
                return w;
        return None;
    }

    bool locate()
    {
        main = window_named("quorb_Main");
        if (main == None)
            return false;
        int wx, wy, ww, wh, bx, by;
        x_screen_origin(dpy, main, &wx, &wy);
        x_size(dpy, main, &ww, &wh);
        if (!locate_board(x_capture(dpy, wx, wy, ww, wh), theme, width, height, &bx, &by))
            return false;
        board_x = wx + bx;
        board_y = wy + by;
        return true;
    }

    // The board when every cell shows a still picture of the theme.
    bool still(Board *b)
    {
        const std::vector<CellSeen> cells = read_board(
            x_capture(dpy, board_x, board_y, width * theme.cell.w, height * theme.cell.h), theme, width, height);
        if (std::any_of(cells.begin(), cells.end(), [](const CellSeen &c) { return c.colour < 0 || c.jumping; }))
            return false;
        b->assign(cells.size(), 0);
        for (size_t n = 0; n < cells.size(); n++)
            (*b)[n] = cells[n].colour;
        return true;
    }

    bool click(int n)
    {
        const int x = board_x + (n % width) * theme.cell.w + theme.cell.w / 2;
        const int y = board_y + (n / width) * theme.cell.h + theme.cell.h / 2;
        return xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
    }
};

} // namespace

int main(int argc, char **argv)
{
    if (argc != 6) {
        fprintf(stderr, "usage: quorb_fame_player PID THEMEDIR WIDTH HEIGHT LINE\n");
        return 2;
    }
    Game g;
    g.pid = pid_t(atoi(argv[1]));
    width = atoi(argv[3]);
    height = atoi(argv[4]);
    line = atoi(argv[5]);
    std::string error;
    if (!load_theme_pictures(argv[2], 0x666666, &g.theme, &error)) {
        fprintf(stderr, "quorb_fame_player: %s\n", error.c_str());
        return 1;
    }
    g.dpy = x_open();
    if (!g.dpy) {
        fprintf(stderr, "quorb_fame_player: no X display\n");
        return 1;
    }

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool scored = false, filed = false;
    int moves = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (filed) {
            if (g.window_named("quorb-scores") != None) {
                printf("quorb_fame_player: %d moves, the hall of fame shows the result\n", moves);
                return 0;
            }
        } else if (Window name = g.window_named("quorb_Inputname")) {
            // Return takes the name the entry offers.
            if (xdotool({"windowfocus", "--sync", std::to_string(name)}) && xdotool({"key", "Return"}))
                filed = true;
        } else if (g.main != None || g.locate()) {
            Board b;
            if (g.still(&b)) {
                std::pair<int, int> m = scored ? find_move(b, false) : find_move(b, true);
                if (m.first < 0)
                    m = find_move(b, scored);
                if (m.first >= 0 && g.click(m.first)) {
                    sleep_ms(150);
                    g.click(m.second);
                    moves++;
                    // Until the board shows the outcome of the move.
                    Board after;
                    for (int i = 0; i < 40 && (!g.still(&after) || after == b); i++)
                        sleep_ms(50);
                    Board moved = b;
                    moved[size_t(m.second)] = moved[size_t(m.first)];
                    moved[size_t(m.first)] = 0;
                    if (has_line(moved) && after.size() == b.size() && balls(after) < balls(b))
                        scored = true;
                    continue;
                }
            } else if (!g.locate()) {
                g.main = None;
            }
        }
        sleep_ms(100);
    }
    fprintf(stderr, "quorb_fame_player: no hall of fame after %d moves (%s)\n", moves,
            scored ? "a line was scored" : "no line scored");
    return 1;
}
