// savegame: the saved game files in ~/.quorb: their names, the fixed-width
// text format, writing one safely, reading one with every check, and listing
// them with their display labels. GLib and the C library only.
#pragma once

#include <glib.h>

// No valid save is larger: a 99 x 99 board and 99 next colours.
constexpr gsize SAVED_GAME_MAX_SIZE = 20 + 2 * 99 * 99 + 2 * 99;

// One listed save: its display label and the full path of its file.
struct MarlSavedGame {
    gchar *label;
    gchar *path;
};

// The directory of the saves, HOME/.quorb (caller frees). Without HOME it is
// ".quorb" in the current directory, as for the preferences file.
gchar *saved_games_dir();
// Creates dir with mode 0700 when it is missing; TRUE when dir is then a
// directory, else FALSE with errno telling why (ENOTDIR for another file).
gboolean saved_games_make_dir(const gchar *dir);

// Writes the game as a new save named after the local time, complete under
// a hidden temporary name first and then renamed into place; only then is
// `replaces` (a save's path, or NULL) removed. NULL on success; otherwise the
// path that could not be written (caller frees), with errno telling why, and
// nothing on disk changed. The sizes come from the rules string. Hidden
// temporary saves over a minute old, left by killed saves, are removed.
gchar *saved_game_write(const gchar *rules, gint score, const gint *board, const gint *next,
                        const gchar *replaces);
// Reads and checks a save. TRUE with new copies of its rules string, score,
// board and next colours; FALSE with nothing allocated.
gboolean saved_game_read(const gchar *path, gchar **rules, gint *score, gint **board, gint **next);
// The label "dd.mm.yyyy hh:mm:ss (score)" of directory entry `name` in dir,
// or NULL when it is not a valid save.
gchar *saved_game_label(const gchar *name, const gchar *dir);
// Lists the valid saves, creating the directory when it is missing. The
// count (0 or more) with *list set, or -1 with *list untouched when the
// directory cannot be made or is not a directory.
gint saved_games_list(MarlSavedGame **list);
void saved_games_list_free(MarlSavedGame *list, gint count);

// Internal, for tests: the same in directory dir instead of HOME/.quorb.
gchar *saved_game_write_in(const gchar *dir, const gchar *rules, gint score, const gint *board,
                           const gint *next, const gchar *replaces);
gint saved_games_list_in(const gchar *dir, MarlSavedGame **list);
