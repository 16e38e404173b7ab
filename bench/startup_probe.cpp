// Times a program's start-up on the X server without looking at the screen:
// from the fork to the last drawing inside its top-level window that is
// followed by `quiet` milliseconds without any, as the X DAMAGE extension
// reports it. Each run has an empty temporary HOME (holding a copy of the
// --rc file as .quorbrc when given) and is ended with SIGTERM once timed.
// Usage: startup_probe [--runs N] [--quiet MS] [--rc FILE] [--trace] -- PROGRAM [ARGS...]
// Prints every run in milliseconds, then "median_ms M min_ms A max_ms B size
// WxH map_ms P first_drawn_ms F windows_drawn D": the medians of when the
// window was mapped and first drawn into, and of the pixels drawn into it
// in all, in windows' worth (the X server's own fill at the map counts one).
// --trace shows every map and drawing on standard error.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// With --trace: every map and drawing of the program's windows on standard
// error, in milliseconds from the start.
bool trace = false;
Clock::time_point trace_t0;

// The phases of one run: when its first window was mapped and first drawn
// into, and how many pixels were drawn into its windows in all.
struct Phases {
    Clock::time_point mapped, first_drawn;
    bool was_mapped = false, was_drawn = false;
    double pixels = 0;
};
Phases phases;

struct Options {
    int runs = 1;
    int quiet_ms = 150;
    std::string rc;
    std::vector<char *> program;
};

bool parse(int argc, char **argv, Options *o)
{
    int i = 1;
    for (; i < argc && strcmp(argv[i], "--") != 0; i++) {
        if (!strcmp(argv[i], "--runs") && i + 1 < argc)
            o->runs = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--quiet") && i + 1 < argc)
            o->quiet_ms = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--rc") && i + 1 < argc)
            o->rc = argv[++i];
        else if (!strcmp(argv[i], "--trace"))
            trace = true;
        else
            return false;
    }
    for (i++; i < argc; i++)
        o->program.push_back(argv[i]);
    o->program.push_back(NULL);
    return o->program.size() > 1 && o->runs > 0 && o->quiet_ms > 0;
}

// The process that owns top-level window w, from _NET_WM_PID; 0 when unknown.
pid_t window_pid(Display *dpy, Window w)
{
    const Atom wm_pid = XInternAtom(dpy, "_NET_WM_PID", False);
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char *data = NULL;
    pid_t pid = 0;
    if (XGetWindowProperty(dpy, w, wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data)
            == Success
        && data) {
        if (format == 32 && items == 1)
            pid = pid_t(*reinterpret_cast<unsigned long *>(data));
        XFree(data);
    }
    return pid;
}

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    bool meets(const XRectangle &r) const
    {
        return r.x < x + w && x < r.x + r.width && r.y < y + h && y < r.y + r.height;
    }
};

// Drains the connection's events into the window map (the mapped top-level
// windows of pid, in root coordinates); TRUE when a damage rectangle met one.
void trace_line(const char *what, int x, int y, int w, int h)
{
    if (trace)
        fprintf(stderr, "%7.2f ms %s %d,%d %dx%d\n",
                std::chrono::duration<double, std::milli>(Clock::now() - trace_t0).count(), what, x, y, w, h);
}

bool handle_events(Display *dpy, int damage_event, pid_t pid, std::map<Window, Rect> *windows)
{
    bool drawn = false;
    while (XPending(dpy)) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type == damage_event + XDamageNotify) {
            const XRectangle &r = reinterpret_cast<XDamageNotifyEvent *>(&ev)->area;
            bool inside = false;
            for (const auto &[w, rect] : *windows)
                inside = inside || rect.meets(r);
            drawn = drawn || inside;
            if (inside) {
                trace_line("draw", r.x, r.y, r.width, r.height);
                if (!phases.was_drawn)
                    phases.first_drawn = Clock::now(), phases.was_drawn = true;
                phases.pixels += double(r.width) * double(r.height);
            }
        } else if (ev.type == MapNotify) {
            XWindowAttributes a;
            if (window_pid(dpy, ev.xmap.window) == pid && XGetWindowAttributes(dpy, ev.xmap.window, &a)) {
                (*windows)[ev.xmap.window] = Rect{a.x, a.y, a.width, a.height};
                trace_line("map", a.x, a.y, a.width, a.height);
                if (!phases.was_mapped)
                    phases.mapped = Clock::now(), phases.was_mapped = true;
            }
        } else if (ev.type == ConfigureNotify) {
            auto it = windows->find(ev.xconfigure.window);
            if (it != windows->end())
                it->second = Rect{ev.xconfigure.x, ev.xconfigure.y, ev.xconfigure.width, ev.xconfigure.height};
        } else if (ev.type == UnmapNotify) {
            windows->erase(ev.xunmap.window);
        } else if (ev.type == DestroyNotify) {
            windows->erase(ev.xdestroywindow.window);
        }
    }
    return drawn;
}

void wait_for_event(Display *dpy, int ms)
{
    if (XPending(dpy))
        return;
    pollfd p{ConnectionNumber(dpy), POLLIN, 0};
    poll(&p, 1, ms);
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    if (!parse(argc, argv, &o)) {
        fprintf(stderr, "usage: startup_probe [--runs N] [--quiet MS] [--rc FILE] [--trace] -- PROGRAM [ARGS...]\n");
        return 2;
    }
    gchar *rc_text = NULL;
    gsize rc_len = 0;
    if (!o.rc.empty() && !g_file_get_contents(o.rc.c_str(), &rc_text, &rc_len, NULL)) {
        fprintf(stderr, "cannot read %s\n", o.rc.c_str());
        return 2;
    }
    Display *dpy = XOpenDisplay(NULL);
    if (!dpy) {
        fprintf(stderr, "no X display\n");
        return 2;
    }
    int damage_event, damage_error;
    if (!XDamageQueryExtension(dpy, &damage_event, &damage_error)) {
        fprintf(stderr, "the X server has no DAMAGE extension\n");
        return 2;
    }
    // Every drawing on the screen, reported rectangle by rectangle; the
    // windows come and go as children of the root.
    const Window root = DefaultRootWindow(dpy);
    XSelectInput(dpy, root, SubstructureNotifyMask);
    XDamageCreate(dpy, root, XDamageReportRawRectangles);
    XSync(dpy, False);

    std::vector<double> times, map_times, first_times, paints;
    int width = 0, height = 0;
    for (int run = 0; run < o.runs; run++) {
        gchar *home = g_dir_make_tmp("quorb-startup-XXXXXX", NULL);
        if (rc_text) {
            gchar *rc_path = g_build_filename(home, ".quorbrc", NULL);
            g_file_set_contents(rc_path, rc_text, gssize(rc_len), NULL);
            g_free(rc_path);
        }
        std::map<Window, Rect> windows;
        handle_events(dpy, damage_event, 0, &windows);
        const Clock::time_point t0 = Clock::now();
        trace_t0 = t0;
        phases = Phases();
        if (trace)
            fprintf(stderr, "start at %.3f ms of the monotonic clock\n",
                    std::chrono::duration<double, std::milli>(t0.time_since_epoch()).count());
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("HOME", home, 1);
            execv(o.program[0], o.program.data());
            _exit(127);
        }
        // A failed fork must end the probe here: kill(-1, ...) below would
        // signal every process the user may signal.
        if (pid < 0) {
            perror("fork");
            return 2;
        }
        bool drawn = false;
        Clock::time_point last = t0;
        const auto quiet = std::chrono::milliseconds(o.quiet_ms);
        while (Clock::now() - t0 < std::chrono::seconds(30)) {
            const Clock::time_point now = Clock::now();
            if (drawn && now - last >= quiet)
                break;
            const int wait_ms =
                drawn ? int(std::chrono::duration_cast<std::chrono::milliseconds>(last + quiet - now).count()) + 1
                      : 50;
            wait_for_event(dpy, wait_ms);
            if (handle_events(dpy, damage_event, pid, &windows)) {
                drawn = true;
                last = Clock::now();
                for (const auto &[w, rect] : windows)
                    width = rect.w, height = rect.h;
            }
        }
        kill(pid, SIGTERM);
        int status;
        waitpid(pid, &status, 0);
        // Let the X server take the old window down before the next start.
        const Clock::time_point gone = Clock::now();
        while (!windows.empty() && Clock::now() - gone < std::chrono::seconds(2)) {
            wait_for_event(dpy, 20);
            handle_events(dpy, damage_event, pid, &windows);
        }
        gchar *argv_rm[] = {const_cast<gchar *>("rm"), const_cast<gchar *>("-rf"), home, NULL};
        g_spawn_sync(NULL, argv_rm, NULL, G_SPAWN_SEARCH_PATH, NULL, NULL, NULL, NULL, NULL, NULL);
        g_free(home);
        if (!drawn) {
            fprintf(stderr, "run %d: nothing drawn within 30 s\n", run);
            return 1;
        }
        const double ms = std::chrono::duration<double, std::milli>(last - t0).count();
        times.push_back(ms);
        map_times.push_back(std::chrono::duration<double, std::milli>(phases.mapped - t0).count());
        first_times.push_back(std::chrono::duration<double, std::milli>(phases.first_drawn - t0).count());
        paints.push_back(width > 0 && height > 0 ? phases.pixels / (double(width) * double(height)) : 0);
        printf("%.1f\n", ms);
        fflush(stdout);
        usleep(50000);
        handle_events(dpy, damage_event, 0, &windows);
    }
    std::sort(times.begin(), times.end());
    for (auto *v : {&map_times, &first_times, &paints})
        std::sort(v->begin(), v->end());
    const size_t mid = times.size() / 2;
    printf("median_ms %.1f min_ms %.1f max_ms %.1f size %dx%d map_ms %.1f first_drawn_ms %.1f windows_drawn %.2f\n",
           times[mid], times.front(), times.back(), width, height, map_times[mid], first_times[mid], paints[mid]);
    g_free(rc_text);
    XCloseDisplay(dpy);
    return 0;
}
