// Times a program's start-up on the X server without looking at the screen:
// from the fork to the last drawing inside its top-level window that is
// followed by `quiet` milliseconds without any, as the X DAMAGE extension
// reports it. Each run has an empty temporary HOME (holding a copy of the
// --rc file as .quorbrc when given) and is ended with SIGTERM once timed.
// Usage: startup_probe [--runs N] [--quiet MS] [--rc FILE] -- PROGRAM [ARGS...]
// Prints every run in milliseconds, then "median_ms M min_ms A max_ms B size WxH".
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
bool handle_events(Display *dpy, int damage_event, pid_t pid, std::map<Window, Rect> *windows)
{
    bool drawn = false;
    while (XPending(dpy)) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type == damage_event + XDamageNotify) {
            const XRectangle &r = reinterpret_cast<XDamageNotifyEvent *>(&ev)->area;
            for (const auto &[w, rect] : *windows)
                drawn = drawn || rect.meets(r);
        } else if (ev.type == MapNotify) {
            XWindowAttributes a;
            if (window_pid(dpy, ev.xmap.window) == pid && XGetWindowAttributes(dpy, ev.xmap.window, &a))
                (*windows)[ev.xmap.window] = Rect{a.x, a.y, a.width, a.height};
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
        fprintf(stderr, "usage: startup_probe [--runs N] [--quiet MS] [--rc FILE] -- PROGRAM [ARGS...]\n");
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

    std::vector<double> times;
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
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("HOME", home, 1);
            execv(o.program[0], o.program.data());
            _exit(127);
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
        printf("%.1f\n", ms);
        fflush(stdout);
        usleep(50000);
        handle_events(dpy, damage_event, 0, &windows);
    }
    std::sort(times.begin(), times.end());
    printf("median_ms %.1f min_ms %.1f max_ms %.1f size %dx%d\n", times[times.size() / 2], times.front(),
           times.back(), width, height);
    g_free(rc_text);
    XCloseDisplay(dpy);
    return 0;
}
