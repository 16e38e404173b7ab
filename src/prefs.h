// prefs: the show-hints flag and the theme name, and the per-user rc file that
// also carries the rules and the time limit.
#pragma once

#include <glib.h>

gint pref_get_show_hints();
void pref_set_show_hints(gint show);
// Owned by this module; not valid across a change of the name.
const gchar *pref_get_theme_name();
void pref_set_theme_name(const gchar *name);
// The constant "Big" (not a copy).
const gchar *pref_get_default_theme_name();
// The constant "Huge": what a start takes instead of the default on a screen
// of PREF_DENSE_SCREEN_DPI or more when no rc file has named a theme.
const gchar *pref_get_dense_screen_theme_name();
constexpr gdouble PREF_DENSE_SCREEN_DPI = 190.0;
// Whether an rc file read so far named a theme.
gboolean pref_theme_name_was_read();
// HOME/.quorbrc, or ".quorbrc" when HOME is unset; caller frees.
gchar *pref_get_rc_path();
// 1 for "true", "yes" or "1" in any ASCII case, else 0.
gint pref_parse_bool(const gchar *text);
// Reads the rc file and applies each line as it comes; a missing file is no
// error. Anything but a regular file of at most 64 KiB (a FIFO, a device, a
// directory) is not read at all: the values stay, and one line on standard
// error says why.
void load_preferences();
// Writes the rc file; NULL on success, else an error text the caller frees,
// "Can't write to PATH: REASON (STEP)" naming the step that failed.
gchar *save_preferences();

// Brings rules and time limit read from a hand-edited file into the ranges
// the game can be played with. Start-up calls it right after load_preferences.
void pref_clamp_values();

// One setting of the rc file: its key, how a value read is applied, how the
// value in force is written (newly allocated), and the value written when
// no file was read.
struct PrefKey {
    const gchar *name;
    void (*read)(const gchar *value);
    gchar *(*write)();
    const gchar *default_value;
};
// The settings in the order they are written; *count receives their number.
const PrefKey *pref_get_keys(gsize *count);

// Internal forms with an explicit file, for tests. The saved file replaces
// the old one only once it is written whole; a symbolic link at path stays
// and its target is replaced. Where no file can be made beside it, or it has
// other hard links, it is rewritten in place and stays the same file.
void load_preferences_from(const gchar *path);
gchar *save_preferences_to(const gchar *path);
