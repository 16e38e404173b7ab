// main: start-up in its fixed order and shutdown.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <clocale>
#include <cstdlib>
#include <cstring>

#include "game.h"
#include "gfx.h"
#include "gtkutils.h"
#include "halloffame.h"
#include "mainwin.h"
#include "prefs.h"
#include "resources.h"
#include "savegame.h"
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

// Whether the X server can give the board pixmap of the rules in force with
// the current theme, named name; when it cannot, says so, and that trying
// names the theme tried next (NULL: the program ends).
gboolean board_pixmap_fits(const gchar *name, const gchar *trying)
{
    gchar *of_theme = g_strdup_printf("theme \"%s\"", name);
    gchar *what = board_pixmap_refusal(rules_get_width() * theme_get_width(), rules_get_height() * theme_get_height(),
                                       of_theme);
    g_free(of_theme);
    if (!what)
        return TRUE;
    if (trying)
        show_and_free(g_strdup_printf("%s Trying \"%s\"\n", what, trying));
    else
        show_and_free(g_strdup_printf("%s Exiting.\n", what));
    g_free(what);
    return FALSE;
}

// Loads the preferred theme, else the default one, and checks that the X
// server can give the board's pixmap with it; FALSE when neither serves,
// after telling the user.
gboolean load_startup_theme()
{
    const gchar *fallback = strcmp(pref_get_theme_name(), pref_get_default_theme_name()) != 0
                                ? pref_get_default_theme_name()
                                : NULL;
    if (load_theme(pref_get_theme_name())) {
        if (board_pixmap_fits(pref_get_theme_name(), fallback))
            return TRUE;
        if (!fallback)
            return FALSE;
    } else if (fallback) {
        show_and_free(g_strdup_printf("Failed loading theme \"%s\"! Trying \"%s\"\n", pref_get_theme_name(), fallback));
    } else {
        show_and_free(g_strdup_printf("Failed loading theme \"%s\"! Exiting.\n", pref_get_theme_name()));
        return FALSE;
    }
    // In memory only: the rc file keeps the old name until the next save.
    pref_set_theme_name(fallback);
    if (!load_theme(pref_get_theme_name())) {
        show_and_free(g_strdup_printf("Failed loading theme \"%s\"! Exiting.\n", pref_get_theme_name()));
        return FALSE;
    }
    return board_pixmap_fits(pref_get_theme_name(), NULL);
}

// accel.map in the saved games' directory (~/.quorb).
gchar *accel_map_path()
{
    GStr dir(saved_games_dir());
    return g_strconcat(dir.get(), "/", "accel.map", NULL);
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
    load_accel_map(accel_path.get());

    gtk_main();

    // A fresh home has no ~/.quorb yet; without it the map would be lost.
    GStr dir(saved_games_dir());
    saved_games_make_dir(dir.get());
    save_accel_map(accel_path.get());
    return 0;
}
