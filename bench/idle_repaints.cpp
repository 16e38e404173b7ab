// Counts the repaints of the idle main window (the "Big" theme of the source
// tree, classic rules) over 10 s each, as the X server reports them through
// the DAMAGE extension on a connection of its own: with nothing selected and
// no time limit (expected: none), with a time limit running (one a second,
// the remaining time), and with a ball jumping (only the jump's cell).
// Drawing rectangles less than 30 ms apart count as one repaint.
// Usage: idle_repaints [SECONDS]   (under Xvfb; exit status 1 when a count
// is not the expected one)
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_game.h"
#include "game.h"
#include "gfx.h"
#include "gfx_turn.h"
#include "mainwin.h"
#include "theme.h"

namespace {

struct Seen {
    gint64 us;
    XRectangle area;
};

struct Watch {
    Display *dpy = NULL;
    int damage_event = 0;
    std::vector<Seen> seen;
};
Watch watch;

gboolean read_damage(GIOChannel *, GIOCondition, gpointer)
{
    while (XPending(watch.dpy)) {
        XEvent ev;
        XNextEvent(watch.dpy, &ev);
        if (ev.type == watch.damage_event + XDamageNotify)
            watch.seen.push_back({g_get_monotonic_time(), reinterpret_cast<XDamageNotifyEvent *>(&ev)->area});
    }
    return TRUE;
}

gboolean quit_loop(gpointer) { gtk_main_quit(); return FALSE; }

// Runs the main loop for ms milliseconds.
void run_for(guint ms)
{
    g_timeout_add(ms, quit_loop, NULL);
    gtk_main();
}

// Runs the main loop for `seconds` and returns the rectangles drawn meanwhile.
std::vector<Seen> record(int seconds)
{
    XSync(watch.dpy, False);
    read_damage(NULL, G_IO_IN, NULL);
    watch.seen.clear();
    run_for(guint(seconds) * 1000);
    XSync(watch.dpy, False);
    read_damage(NULL, G_IO_IN, NULL);
    return watch.seen;
}

int repaints(const std::vector<Seen> &seen)
{
    int n = 0;
    for (size_t i = 0; i < seen.size(); i++)
        if (i == 0 || seen[i].us - seen[i - 1].us >= 30000)
            n++;
    return n;
}

bool inside(const XRectangle &r, const GdkRectangle &cell)
{
    return r.x >= cell.x && r.y >= cell.y && r.x + r.width <= cell.x + cell.width
        && r.y + r.height <= cell.y + cell.height;
}

} // namespace

int main(int argc, char **argv)
{
    gtk_init(&argc, &argv);
    const int seconds = argc > 1 ? atoi(argv[1]) : 10;
    const TempDir dir("quorb-idle-XXXXXX");
    if (!bench_first_game("Big", dir))
        return 2;
    run_for(1000);

    watch.dpy = XOpenDisplay(gdk_display_get_name(gdk_display_get_default()));
    int error_base;
    if (!watch.dpy || !XDamageQueryExtension(watch.dpy, &watch.damage_event, &error_base)) {
        fprintf(stderr, "no X display with the DAMAGE extension\n");
        return 2;
    }
    const Window main_window = GDK_WINDOW_XID(mw_get_window()->window);
    XDamageCreate(watch.dpy, main_window, XDamageReportRawRectangles);
    XSync(watch.dpy, False);
    GIOChannel *channel = g_io_channel_unix_new(ConnectionNumber(watch.dpy));
    g_io_add_watch(channel, G_IO_IN, read_damage, NULL);

    bool expected = true;
    const std::vector<Seen> idle = record(seconds);
    printf("nothing selected, no time limit: %d repaints in %d s (%zu rectangles), expected 0\n",
           repaints(idle), seconds, idle.size());
    expected = expected && idle.empty();

    timer_set_limit(3600);
    timer_start();
    const std::vector<Seen> limit = record(seconds);
    const int limit_repaints = repaints(limit);
    printf("time limit running: %d repaints in %d s (%zu rectangles), expected about %d (one a second)\n",
           limit_repaints, seconds, limit.size(), seconds);
    expected = expected && limit_repaints >= seconds - 1 && limit_repaints <= seconds + 1;

    timer_set_limit(-1);
    run_for(1000); // the time label empties once
    gint node = 0;
    while (node < 81 && board_get_at_node(node) == 0)
        node++;
    activate_cell(node % 9, node / 9);
    gint dx = 0, dy = 0;
    gtk_widget_translate_coordinates(mw_get_da(), mw_get_window(), 0, 0, &dx, &dy);
    const GdkRectangle cell = {dx + node % 9 * theme_get_width(), dy + node / 9 * theme_get_height(),
                               theme_get_width(), theme_get_height()};
    const std::vector<Seen> jump = record(seconds);
    size_t outside = 0;
    for (const Seen &s : jump)
        if (!inside(s.area, cell))
            outside++;
    printf("ball jumping: %d repaints in %d s (%zu rectangles), %zu outside the jump's cell, expected 0 outside\n",
           repaints(jump), seconds, jump.size(), outside);
    expected = expected && outside == 0 && !jump.empty();
    stop_jump();

    printf(expected ? "as expected\n" : "NOT as expected\n");
    g_io_channel_unref(channel);
    XCloseDisplay(watch.dpy);
    return expected ? 0 : 1;
}
