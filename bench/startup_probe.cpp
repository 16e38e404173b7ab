// Times a program's start-up on the X server: from the fork to its first
// top-level window being viewable and, with --board, to that window showing
// a complete board of the theme's pictures. Each run has an empty temporary
// HOME and is ended with SIGTERM once timed.
// Usage: startup_probe [--runs N] [--board WxH --theme DIR] -- PROGRAM [ARGS...]
// Prints every run in milliseconds, then "median_ms M size WxH".
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "screen.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int runs = 20;
    int board_w = 0, board_h = 0;
    std::string theme;
    std::vector<char *> program;
};

bool parse(int argc, char **argv, Options *o)
{
    int i = 1;
    for (; i < argc && strcmp(argv[i], "--") != 0; i++) {
        if (!strcmp(argv[i], "--runs") && i + 1 < argc)
            o->runs = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--board") && i + 1 < argc)
            sscanf(argv[++i], "%dx%d", &o->board_w, &o->board_h);
        else if (!strcmp(argv[i], "--theme") && i + 1 < argc)
            o->theme = argv[++i];
        else
            return false;
    }
    for (i++; i < argc; i++)
        o->program.push_back(argv[i]);
    o->program.push_back(NULL);
    return o->program.size() > 1 && o->runs > 0 && (o->board_w == 0 || !o->theme.empty());
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    if (!parse(argc, argv, &o)) {
        fprintf(stderr, "usage: startup_probe [--runs N] [--board WxH --theme DIR] -- PROGRAM [ARGS...]\n");
        return 2;
    }
    ThemePictures theme;
    std::string error;
    if (o.board_w && !load_theme_pictures(o.theme, 0x666666, &theme, &error)) {
        fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    Display *dpy = x_open();
    if (!dpy) {
        fprintf(stderr, "no X display\n");
        return 2;
    }

    std::vector<double> times;
    int width = 0, height = 0;
    // Where the board stands in its window, found by a full search in an
    // untimed first run: the timed runs then look only at that rectangle,
    // so that looking costs about as little as the minimal program's check.
    bool calibrated = false;
    int cal_w = 0, cal_h = 0, cal_x = 0, cal_y = 0;
    const int bw = o.board_w * theme.cell.w, bh = o.board_h * theme.cell.h;
    for (int run = o.board_w ? -1 : 0; run < o.runs; run++) {
        gchar *home = g_dir_make_tmp("quorb-startup-XXXXXX", NULL);
        const Clock::time_point t0 = Clock::now();
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("HOME", home, 1);
            execv(o.program[0], o.program.data());
            _exit(127);
        }
        bool done = false;
        while (!done && Clock::now() - t0 < std::chrono::seconds(30)) {
            for (Window w : x_windows_of(dpy, pid)) {
                x_size(dpy, w, &width, &height);
                if (!o.board_w) {
                    done = true;
                    break;
                }
                int wx, wy, bx, by;
                x_screen_origin(dpy, w, &wx, &wy);
                if (calibrated && width == cal_w && height == cal_h) {
                    if (locate_board(x_capture(dpy, wx + cal_x, wy + cal_y, bw, bh), theme, o.board_w,
                                     o.board_h, &bx, &by)) {
                        done = true;
                        break;
                    }
                } else if (locate_board(x_capture(dpy, wx, wy, width, height), theme, o.board_w,
                                        o.board_h, &bx, &by)) {
                    if (run < 0) {
                        calibrated = true;
                        cal_w = width, cal_h = height, cal_x = bx, cal_y = by;
                    }
                    done = true;
                    break;
                }
            }
            if (!done)
                usleep(1000);
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        kill(pid, SIGTERM);
        int status;
        waitpid(pid, &status, 0);
        gchar *argv_rm[] = {const_cast<gchar *>("rm"), const_cast<gchar *>("-rf"), home, NULL};
        g_spawn_sync(NULL, argv_rm, NULL, G_SPAWN_SEARCH_PATH, NULL, NULL, NULL, NULL, NULL, NULL);
        g_free(home);
        if (!done) {
            fprintf(stderr, "run %d: no window within 30 s\n", run);
            return 1;
        }
        if (run < 0) {
            usleep(100000);
            continue; // the untimed first run
        }
        times.push_back(ms);
        printf("%.1f\n", ms);
        // Let the X server forget the old window before the next start.
        usleep(100000);
    }
    std::sort(times.begin(), times.end());
    printf("median_ms %.1f size %dx%d\n", times[times.size() / 2], width, height);
    XCloseDisplay(dpy);
    return 0;
}
