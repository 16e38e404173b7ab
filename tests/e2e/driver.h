// What the end-to-end programs do to a running quorb: input events through
// xdotool, waiting for what it shows, its windows and its board as the
// screen shows them, and a plain model of the board to choose moves by.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "screen.h"

void sleep_ms(int ms);
// Polls cond every poll_ms milliseconds for up to ms milliseconds; whether
// it came true.
bool wait_for(int ms, const std::function<bool()> &cond, int poll_ms = 50);
// Runs xdotool with the arguments; FALSE when it fails (when it cannot be
// started at all, standard error says why).
bool xdotool(const std::vector<std::string> &args);

// --- The program as a process ---

// Starts the program argv[0] (looked up in PATH when it has no "/") with
// argv and the variables env ("NAME=VALUE") set in its environment, its
// standard error appended to the file stderr_log; the process ID, or -1.
// before_exec, when given, runs in the new process just before the program
// starts (the process ends with status 126 when it gives FALSE).
pid_t start_program(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                    const std::string &stderr_log, const std::function<bool()> &before_exec = {});
// The lines of text (a program's standard error) that a program must not
// write in normal use: GLib and GTK warnings and criticals ("-WARNING **",
// "-CRITICAL **") and failed assertions ("assertion"). Fontconfig's own
// messages about its cache are allowed, by their exact text.
std::vector<std::string> stderr_faults(const std::string &text);

// --- A plain model of the board ---

using Board = std::vector<int>; // colour per node, 0 empty

struct Move {
    int from = -1, to = -1;
};

// Whether the ball at from can go to to over empty cells, on a board of
// width cells a row.
bool reachable(const Board &b, int width, int from, int to);
// Whether a straight line of line or more balls of one colour exists.
bool has_line(const Board &b, int width, int line);
int ball_count(const Board &b);
// The board after the ball at m.from went to m.to, before any line goes.
Board after_move(const Board &b, Move m);
// The first legal move whose result completes a line (want_line) or
// completes none; when there is no such move, the first legal move; from
// is -1 when there is none at all.
Move first_move(const Board &b, int width, int line, bool want_line);

// --- The program on the screen ---

// A running quorb as the X server shows it: its windows, and its board of
// width x height cells drawn with the pictures of theme.
struct GameOnScreen {
    Display *dpy = nullptr;
    pid_t pid = -1;
    const ThemePictures *theme = nullptr;
    int width = 0, height = 0;
    // The main window and the board's top-left pixel on the screen, as
    // locate() last found them.
    Window main = None;
    int board_x = 0, board_y = 0;

    // The program's viewable window whose WM_CLASS instance is name, or None.
    Window window_named(const std::string &name) const;
    // Finds the board in the main window as it is drawn now; FALSE when the
    // window shows none.
    bool locate();
    // What the board shows now. The window may still be settling its
    // layout, which moves the board: it is looked for again when the cells
    // where it was show no pictures of the theme.
    std::vector<CellSeen> seen();
    // Clicks the middle of cell n with the mouse button.
    bool click(int n, int button = 1) const;
};

// The colours the cells show when every one shows a still picture of the
// theme; FALSE when one shows none, or a jump image.
bool still_colours(const std::vector<CellSeen> &cells, Board *b);
