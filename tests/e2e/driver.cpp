// Input to a running quorb, and its board read back from the screen.
#include "driver.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <iterator>
#include <sstream>
#include <thread>

// Runs and plays a separate quorb process from outside, and keeps a simple model of its board.
// start_program gives the process ID by which GameOnScreen finds the program's windows; locate()
// then stores the board's screen position, which seen() and click() depend on, so it has to
// succeed before either is used. still_colours turns what seen() read into a Board, on which
// first_move combines reachable, after_move and has_line to pick a move. Input goes out through
// xdotool, and wait_for polls until the screen has caught up.
void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool wait_for(int ms, const std::function<bool()> &cond, int poll_ms)
{
    // The steady clock keeps the deadline right when the system time is changed.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        if (cond())
            return true;
        sleep_ms(poll_ms);
    } while (std::chrono::steady_clock::now() < end);
    // One last check after the deadline, since the condition may have come true during the final
    // sleep. A condition that stays false is thus called at least twice, even with ms at 0.
    return cond();
}

bool xdotool(const std::vector<std::string> &args)
{
    std::vector<gchar *> argv{const_cast<gchar *>("xdotool")};
    for (const std::string &a : args)
        argv.push_back(const_cast<gchar *>(a.c_str()));
    // The entries point into the strings of args, which outlive the blocking call below; the NULL
    // marks the end of the array.
    argv.push_back(NULL);
    gint status = -1;
    GError *err = NULL;
    if (!g_spawn_sync(NULL, argv.data(), NULL, G_SPAWN_SEARCH_PATH, NULL, NULL, NULL, NULL, &status, &err)) {
        fprintf(stderr, "xdotool: %s\n", err->message);
        g_error_free(err);
        return false;
    }
    // Death by a signal counts as failure too, not just a non-zero exit status.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

pid_t start_program(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                    const std::string &stderr_log, const std::function<bool()> &before_exec)
{
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    // Both the parent and a failed fork (-1) leave here; everything below runs in the child.
    if (pid != 0)
        return pid;
    // O_APPEND lets several starts share one log. O_CLOEXEC closes this descriptor at the exec,
    // while the copy dup2 makes stays open as standard error.
    const int fd = open(stderr_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
    // otherwise run or be flushed twice.
    if (fd < 0 || dup2(fd, STDERR_FILENO) < 0)
        _exit(126);
    for (const std::string &e : env) {
        // Splits at the first "=", so a value may itself contain one: "A=b=c" sets A to "b=c".
        const size_t eq = e.find('=');
        setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    // Comes last, so that limits the callback puts on the process do not hinder the redirection
    // and environment set up above.
    if (before_exec && !before_exec())
        _exit(126);
    execvp(args[0], args.data());
    // Reached only when execvp fails; the parent sees it as exit status 127.
    _exit(127);
}

std::vector<std::string> stderr_faults(const std::string &text)
{
    // What fontconfig says of a cache it cannot write (a fresh HOME), word for word.
    static const char *const allowed[] = {
        "Fontconfig error: No writable cache directories",
    };
    std::vector<std::string> faults;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (std::find(std::begin(allowed), std::end(allowed), line) != std::end(allowed))
            continue;
        if (line.find("-WARNING **") != std::string::npos || line.find("-CRITICAL **") != std::string::npos
            || line.find("assertion") != std::string::npos)
            faults.push_back(line);
    }
    return faults;
}

// Breadth-first search from the ball's cell. The start is not tested for being empty, but an
// occupied target is never queued and so gives false, unless it is the start itself.
bool reachable(const Board &b, int width, int from, int to)
{
    const int height = int(b.size()) / width;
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
            // Tested on x and y before the index is formed: at width 9, a step right from cell 8
            // would otherwise land on cell 9, the start of the next row.
            if (nx < 0 || ny < 0 || nx >= width || ny >= height)
                continue;
            const int m = ny * width + nx;
            if (!seen[size_t(m)] && b[size_t(m)] == 0) {
                // Marked when queued rather than when taken out, so a cell enters the queue at
                // most once.
                seen[size_t(m)] = true;
                todo.push_back(m);
            }
        }
    }
    return false;
}

bool has_line(const Board &b, int width, int line)
{
    const int height = int(b.size()) / width;
    // Four directions are enough, because a line running the opposite way is counted from its
    // other end.
    const int dirs[4][2] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}};
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const int c = b[size_t(y * width + x)];
            if (c == 0)
                continue;
            for (auto &d : dirs) {
                int len = 0;
                // Counts from this cell onwards only. Five balls at x = 2 to 6 give 5 from x = 2
                // but 4 from x = 3, so the full length is found at the line's first cell.
                for (int nx = x, ny = y; nx >= 0 && ny >= 0 && nx < width && ny < height
                                         && b[size_t(ny * width + nx)] == c;
                     nx += d[0], ny += d[1])
                    len++;
                if (len >= line)
                    return true;
            }
        }
    return false;
}

int ball_count(const Board &b) { return int(std::count_if(b.begin(), b.end(), [](int c) { return c > 0; })); }

Board after_move(const Board &b, Move m)
{
    Board moved = b;
    moved[size_t(m.to)] = b[size_t(m.from)];
    // Emptied after the target is filled, so a move with from equal to to would lose the ball.
    moved[size_t(m.from)] = 0;
    return moved;
}

Move first_move(const Board &b, int width, int line, bool want_line)
{
    Move any;
    for (int from = 0; from < int(b.size()); from++)
        for (int to = 0; b[size_t(from)] && to < int(b.size()); to++) {
            if (b[size_t(to)] || !reachable(b, width, from, to))
                continue;
            // The whole board is examined, so a line that stood there before the move counts as
            // well.
            if (has_line(after_move(b, {from, to}), width, line) == want_line)
                return {from, to};
            // Remembers the first legal move as the fallback while the search for a matching one
            // goes on.
            if (any.from < 0)
                any = {from, to};
        }
    return any;
}

Window GameOnScreen::window_named(const std::string &name) const
{
    for (Window w : x_windows_of(dpy, pid))
        if (x_wm_name(dpy, w) == name)
            return w;
    return None;
}

bool GameOnScreen::locate()
{
    for (Window w : x_windows_of(dpy, pid))
        if (x_wm_name(dpy, w) == "quorb_Main") {
            // Set before the board is looked for, so after a failure main may be new while board_x
            // and board_y keep their old values.
            main = w;
            int wx, wy, ww, wh, bx, by;
            x_screen_origin(dpy, w, &wx, &wy);
            x_size(dpy, w, &ww, &wh);
            if (locate_board(x_capture(dpy, wx, wy, ww, wh), *theme, width, height, &bx, &by)) {
                board_x = wx + bx;
                board_y = wy + by;
                return true;
            }
        }
    return false;
}

std::vector<CellSeen> GameOnScreen::seen()
{
    auto read = [&] {
        return read_board(x_capture(dpy, board_x, board_y, width * theme->cell.w, height * theme->cell.h), *theme,
                          width, height);
    };
    std::vector<CellSeen> cells = read();
    // Looks again just once; if locate() fails, the first reading is returned with its negative
    // colours, for the caller to retry.
    if (std::any_of(cells.begin(), cells.end(), [](const CellSeen &c) { return c.colour < 0; }) && locate())
        cells = read();
    return cells;
}

bool GameOnScreen::click(int n, int button) const
{
    // With cells 96 pixels wide and 9 to a row, cell 20 is in column 2, so x is board_x + 192 +
    // 48.
    const int x = board_x + (n % width) * theme->cell.w + theme->cell.w / 2;
    const int y = board_y + (n / width) * theme->cell.h + theme->cell.h / 2;
    // No --sync: it waits for the pointer to move, which it does not when
    // it is there already; the server keeps the motion and the click in order.
    return xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", std::to_string(button)});
}

bool still_colours(const std::vector<CellSeen> &cells, Board *b)
{
    // Returns before *b is touched, so a caller that polls keeps its earlier contents until a
    // still board is read.
    if (std::any_of(cells.begin(), cells.end(), [](const CellSeen &c) { return c.colour < 0 || c.jumping; }))
        return false;
    b->assign(cells.size(), 0);
    for (size_t n = 0; n < cells.size(); n++)
        (*b)[n] = cells[n].colour;
    return true;
}
