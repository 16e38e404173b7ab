// game: the rules in force (the record, its bounds and its string form are
// rulesstr's), the board, next colours, score and best score, the one-step
// undo snapshot, the turn clock, the input lock, and the removal of lines.
#pragma once

#include <glib.h>

#include <ctime>

#include "rulesstr.h"

// --- Rules (no checks in getters and setters) ---
gint rules_get_width();
gint rules_get_height();
gint rules_get_colors();
gint rules_get_next();
gint rules_get_destroy();

gint rules_get_classic_width();
gint rules_get_classic_height();
gint rules_get_classic_colors();
gint rules_get_classic_next();
gint rules_get_classic_destroy();

void rules_set_width(gint width);
void rules_set_height(gint height);
void rules_set_colors(gint colors);
void rules_set_next(gint next);
void rules_set_destroy(gint destroy);
void rules_set(gint width, gint height, gint colors, gint next, gint destroy);
// The rules in force as one record.
MarlGameRules rules_get_all();

// The most next balls or line length a board of width x height allows: a
// turn must always find a cell left free.
gint rules_get_most_for_board(gint width, gint height);
// r within the bounds: each field in its range, the colours at most
// theme_colors when that is above 0, next and destroy at most what the
// board allows (rules_fit_board). Rules read from a file and the rules
// window limit through here.
MarlGameRules rules_limit(MarlGameRules r, gint theme_colors);
// r with next and destroy at most what its board allows, the rest as it is:
// the part of rules_limit that the board rebuild applies.
MarlGameRules rules_fit_board(MarlGameRules r);

// The rules string of the rules in force, or NULL when they are invalid.
gchar *rules_get_as_str();
// TRUE when r equals the rules string of the rules in force.
gboolean rules_is_current_str(const gchar *r);

// --- Game state ---
// Frees and reallocates the board, next colours and their undo copies for the
// rules in force; copies balls / nextballs when given. Score 0, no snapshot.
void game_init_game(const gint *balls, const gint *nextballs);
void game_save_state_for_undo();
// Restores the snapshot; does nothing when there is none.
void game_restore_state_from_undo();
// TRUE while there is a snapshot to restore.
gboolean game_has_undo();
// Forgets the snapshot, so that the one step can be undone only once.
void game_forget_undo();

// The game in progress kept whole, for a change that replaces it and may
// have to be undone: board, next colours, score, best score, the undo
// snapshot and the start of the turn's clock.
struct GameCopy;
// A copy of the game in progress; newly allocated.
GameCopy *game_copy();
// Makes the game the copy again and frees it. The rules in force are to be
// the copy's again; a copy of a board of another size is only freed.
void game_restore_copy(GameCopy *copy);
void game_free_copy(GameCopy *copy);

gint game_get_score();
void game_set_score(gint score);
gint game_get_hi_score();
void game_set_hi_score(gint score);

gint game_count_free_cells();
// New copies; the caller frees them with g_free.
gint *game_get_board_as_int_arr();
gint *game_get_next_as_int_arr();
// The board itself, read-only, in node order, for whole-board scans; NULL
// while the board does not match the rules in force.
const gint *game_board_cells();

// The board's changes, for a reader that follows them instead of reading
// the whole board each time: the mark to ask from later, and the cells set
// since mark, in the order they were set (a cell may come more than once).
// FALSE when they are not known (a new, loaded or undone game laid the board
// anew since, or too many cells changed): the reader reads the board whole.
guint64 game_changes_mark();
gboolean game_changes_since(guint64 mark, const gint **nodes, gint *count);

// Out-of-range reads give 0, out-of-range writes are ignored.
gint board_get_at_node(gint node);
void board_set_at_node(gint node, gint col);
gint board_get_at_xy(gint x, gint y);
void board_set_at_xy(gint x, gint y, gint col);
gint next_get(gint num);
void next_set(gint num, gint col);

// --- Turn clock ---
void timer_start();
gboolean timer_is_running();
gboolean timer_is_expired();
gint timer_get_remaining();
void timer_set_limit(gint limit);
gint timer_get_limit();
// Internal: sets when the current turn's clock started (tests).
void timer_set_start_time(time_t start);

// --- Input lock ---
// Stores the lock and greys out (or restores) the whole menu. Nothing in the
// program takes the lock yet; it is kept, with the board input handler
// honouring it, for a sequence that must run without the player's input.
void lock_actions(gboolean lock);
gboolean is_actions_locked();

// --- Lines ---
// Removes every line of at least `destroy` balls of one colour; returns the
// number of balls removed.
gint game_destroy_lines(gboolean count_score);
// The points a removal of removed balls earns with lines of destroy balls:
// 2d + 2(n - d)^2 + 1, one point less while the next colours are shown.
gint game_removal_score(gint removed, gint destroy, gboolean next_shown);

// Provided by the menu module (stand-in in the core tests).
void menu_set_sensitive_all(gboolean sensitive);
