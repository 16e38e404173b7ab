// theme: the current theme (cell image, ball images, jump phases and their
// delays) and the catalogue of installed themes.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

struct MarlImage {
    GdkPixbuf *pixbuf; // one reference owned
    gint xsize;
    gint ysize;
};

struct MarlBall {
    MarlImage ball;    // at rest on the board
    MarlImage small;   // next-colours preview
    gint jumpphases;   // at least 2 in a loaded theme
    MarlImage *jump;   // jumpphases images, phase 1 first
    gint *delays;      // milliseconds, one per jump image
};

struct MarlTheme {
    MarlImage emptycell; // its size is the cell size
    gint numballs;
    MarlBall *balls;     // colour c uses balls[c - 1]
};

// The theme in use; NULL before the first load and after theme_on_quit.
extern MarlTheme *current_theme;

// Start-up: begins decoding the images of the named theme on a thread of its
// own, to be done while GTK connects to the display. The next theme load
// takes what was decoded and ends the preload; it checks and reports
// everything as a load without a preload does.
void theme_preload(const gchar *name);
// 1 when the named theme loaded and became current; 0 leaves the current one.
// The player's own copy is tried first; when it does not load (said on
// standard error), the installed theme of the same name.
gint load_theme(const gchar *name);
// The named theme loaded as load_theme finds it, owned by the caller and not
// made current; NULL when it does not load.
MarlTheme *theme_load_named(const gchar *name);
// Makes theme (owned from now on) current and frees the one before.
void theme_set_current(MarlTheme *theme);
// Makes theme current and hands the one before to the caller, unfreed, so
// that a change can be taken back.
MarlTheme *theme_swap_current(MarlTheme *theme);
// Per-user directory before the system one; new path ending in "/", or NULL.
gchar *theme_find_dir(const gchar *name);
// New theme owned by the caller, or NULL (all partial work freed).
MarlTheme *theme_load_from_dir(const gchar *dir);
// 1 on success; 0 after showing the decoder's message.
gint theme_load_image(MarlImage *image, const gchar *dir, const gchar *file);
void theme_free(MarlTheme *theme);
// Main-loop quit handler: frees the current theme; returns 0.
gint theme_on_quit(gpointer data);

gint marl_theme_get_balls_num();
gint theme_get_width();
gint theme_get_height();
gint theme_x_to_col(gint x);
gint theme_y_to_row(gint y);
// NULL-terminated array of new names; never NULL. Caller frees (g_strfreev).
gchar **theme_get_available();

// Internal forms with explicit directories, for tests. home may be NULL
// (HOME unset); system_dir ends in "/".
gchar *theme_find_dir_in(const gchar *home, const gchar *system_dir, const gchar *name);
gchar **theme_get_available_in(const gchar *home, const gchar *system_dir);
gint load_theme_in(const gchar *home, const gchar *system_dir, const gchar *name);
MarlTheme *theme_load_named_in(const gchar *home, const gchar *system_dir, const gchar *name);
