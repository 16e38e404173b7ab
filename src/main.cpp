// main: start-up in its fixed order and shutdown.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "game.h"
#include "gfx_xmemory.h"
#include "gtkutils.h"
#include "halloffame.h"
#include "mainwin_play.h"
#include "prefs.h"
#include "resources.h"
#include "scores.h"
#include "scorewriter.h"
#include "theme.h"

namespace {

// Gives up the set-group-ID privilege for good and checks that it is gone:
// real, effective and saved group IDs must all be the real group ID.
gboolean drop_group_privilege()
{
    const gid_t gid = getgid();
    if (setregid(gid, gid) != 0)
        return FALSE;
    gid_t r, e, s;
    if (getresgid(&r, &e, &s) != 0)
        return FALSE;
    return r == gid && e == gid && s == gid;
}

// Shows a message made with g_strdup_printf and frees it.
void show_and_free(gchar *text)
{
    ut_simple_message_box(text);
    g_free(text);
}

// Why the start cannot play with theme, named name, newly allocated and
// ending in "!"; NULL when it can: the theme loaded and the X server can
// give the board pixmap of the rules in force with it.
gchar *startup_refusal(const MarlTheme *theme, const gchar *name)
{
    if (!theme)
        return g_strdup_printf("Failed loading theme \"%s\"!", name);
    gchar *of_theme = g_strdup_printf("theme \"%s\"", name);
    gchar *refusal = board_pixmap_refusal(rules_get_width() * theme->emptycell.xsize,
                                          rules_get_height() * theme->emptycell.ysize, of_theme);
    g_free(of_theme);
    return refusal;
}

// The themes a start falls back to once the preferred one and the default
// have failed: every other installed theme that loads, the smallest cell
// first, since it asks least of the X server.
struct Fallback {
    std::string name;
    ThemePtr theme;
};

std::vector<Fallback> installed_fallbacks(const std::vector<std::string> &tried)
{
    std::vector<Fallback> found;
    gchar **names = theme_get_available();
    for (gchar **n = names; *n; n++) {
        if (std::find(tried.begin(), tried.end(), *n) != tried.end())
            continue;
        if (MarlTheme *theme = theme_load_named(*n))
            found.push_back({*n, ThemePtr(theme)});
    }
    g_strfreev(names);
    auto cell = [](const Fallback &f) { return gint64(f.theme->emptycell.xsize) * f.theme->emptycell.ysize; };
    std::stable_sort(found.begin(), found.end(), [&](const Fallback &a, const Fallback &b) { return cell(a) < cell(b); });
    return found;
}

// Makes current the first theme the start can play with: the preferred one,
// else the default, else the other installed themes from the smallest cell
// up. Every one that cannot serve is said in a message naming the one tried
// next; FALSE after the last, when none can.
gboolean load_startup_theme()
{
    std::vector<std::string> tried;
    std::vector<Fallback> rest;
    bool rest_listed = false;
    std::string name = pref_get_theme_name();
    ThemePtr theme(theme_load_named(name.c_str()));
    for (;;) {
        GStr refusal(startup_refusal(theme.get(), name.c_str()));
        if (!refusal) {
            // In memory only: the rc file keeps the player's choice until the next save.
            pref_set_theme_name(name.c_str());
            theme_set_current(theme.release());
            return TRUE;
        }
        tried.push_back(name);
        theme.reset();
        if (std::find(tried.begin(), tried.end(), pref_get_default_theme_name()) == tried.end()) {
            name = pref_get_default_theme_name();
        } else {
            if (!rest_listed) {
                rest = installed_fallbacks(tried);
                rest_listed = true;
            }
            if (rest.empty()) {
                show_and_free(g_strdup_printf("%s Exiting.\n", refusal.get()));
                return FALSE;
            }
            name = rest.front().name;
        }
        show_and_free(g_strdup_printf("%s Trying \"%s\"\n", refusal.get(), name.c_str()));
        if (!rest.empty() && rest.front().name == name) {
            theme = std::move(rest.front().theme);
            rest.erase(rest.begin());
        } else {
            theme.reset(theme_load_named(name.c_str()));
        }
    }
}

// HOME/.quorb/accel.map; NULL when HOME is not set, and the map is then
// neither read nor saved.
gchar *accel_map_path()
{
    const gchar *home = g_getenv("HOME");
    return home ? g_strconcat(home, "/", ".quorb", "/", "accel.map", NULL) : NULL;
}

// Opens the accelerator map at path with flags without ever waiting (a FIFO
// there would wait for its other end); the descriptor when it is a regular
// file, else -1 after saying why on standard error unless it is missing.
int open_accel_map(const gchar *path, int flags)
{
    Fd fd(open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
    struct stat st;
    if (fd.get() < 0) {
        if (errno != ENOENT)
            fprintf(stderr, "quorb: %s: %s; the keyboard shortcuts are not %s\n", path, g_strerror(errno),
                    (flags & O_CREAT) ? "saved" : "read");
        return -1;
    }
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        fprintf(stderr, "quorb: %s: not a regular file; the keyboard shortcuts are not %s\n", path,
                (flags & O_CREAT) ? "saved" : "read");
        return -1;
    }
    return fd.release();
}

void load_accel_map(const gchar *path)
{
    Fd fd(open_accel_map(path, O_RDONLY));
    if (fd.get() >= 0)
        gtk_accel_map_load_fd(fd.get());
}

// Saves the map over a regular file, or as a new one; anything else stays.
// The directory is not made for it: while ~/.quorb is missing (the saves
// make it) the map is not saved, silently.
void save_accel_map(const gchar *path)
{
    Fd fd(open_accel_map(path, O_WRONLY | O_CREAT));
    if (fd.get() < 0)
        return;
    if (ftruncate(fd.get(), 0) != 0) {
        fprintf(stderr, "quorb: %s: %s; the keyboard shortcuts are not saved\n", path, g_strerror(errno));
        return;
    }
    gtk_accel_map_save_fd(fd.get());
}

} // namespace

int main(int argc, char **argv)
{
    // The C library alone while the group privilege is held: GTK's own
    // locale set-up would run GLib code that heeds the player's environment.
    // gtk_init, after the drop, does the rest.
    const bool locale_set = setlocale(LC_ALL, "") != NULL;
    // The writer keeps the group privilege; everything after the drop runs as the player.
    if (score_writer_start() == -1)
        return 1;
    if (!drop_group_privilege())
        return 1;
    // Pango reads the fontconfig set-up on a thread of its own from the moment
    // its font map exists; made here, as the player, that runs while GTK
    // connects and the theme loads instead of when the window first needs text.
    pango_cairo_font_map_get_default();

    struct timeval tv;
    gettimeofday(&tv, NULL);
    srand(unsigned(tv.tv_usec));

    load_preferences();
    // A hand-edited rc file may hold rules the board cannot be played with;
    // nothing below may see them out of range.
    pref_clamp_values();

    // The theme's images decode on a thread of their own while GTK connects
    // to the display; the load below still checks the theme and accepts or
    // refuses it.
    theme_preload(pref_get_theme_name());

    // The locale was set above, the way GTK sets it; GTK setting it again
    // would change it under the threads already running. GTK's warning
    // about a locale the C library lacks is given here instead.
    gtk_disable_setlocale();
    if (!locale_set)
        g_warning("Locale not supported by C library.\n\tUsing the fallback 'C' locale.");
    gtk_init(&argc, &argv);
    // A server short of memory refuses a board; it must not end the game.
    gfx_catch_x_alloc_errors();
    ut_fit_indicators_to_font();
    // GTK 2 does not scale with the screen: on a first start on a dense
    // screen the default theme's balls would be a few millimetres wide.
    if (!pref_theme_name_was_read() && ut_screen_dpi(gdk_screen_get_default()) >= PREF_DENSE_SCREEN_DPI)
        pref_set_theme_name(pref_get_dense_screen_theme_name());
    if (!load_startup_theme())
        return 1;
    gtk_quit_add(0, theme_on_quit, NULL);

    // Results the player could not file before go in first, so that the
    // best score shows them.
    file_kept_results();
    MarlScore table[MARL_SCORE_SLOTS] = {};
    const gboolean scores_read = read_score(table, NULL, NULL);
    mw_start_first_game(table[0].score);
    if (!scores_read)
        report_unreadable_scores();

    GStr accel_path(accel_map_path());
    if (accel_path)
        load_accel_map(accel_path.get());

    gtk_main();

    if (accel_path)
        save_accel_map(accel_path.get());
    return 0;
}
