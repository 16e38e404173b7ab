// gfx_turn: the turn cycle as the player sees it: each step calls the rules
// of play (turn.h) and then shows what they changed: the board, the
// preview, the score labels, Undo's sensitivity, the selection. It keeps no
// state; the game's is game.h's.
#pragma once

#include <glib.h>

#include "game.h"

// Plays a turn placing at least count balls; first_time: random colours and
// no removal afterwards, and nothing drawn (the caller draws). Runs the
// game-over sequence when the board is too full.
void new_turn(gint count, gboolean first_time);
// Removes every line, scores it when count_score is set, redraws; the number removed.
gint destroy_lines(gboolean count_score);
// Called by mainmenu (New, Undo).
void new_game();
void undo_move();
// Selects the ball at (x, y) or moves the selected ball there; nothing
// for a cell off the board.
void activate_cell(gint x, gint y);
// activate_cell on the keyboard cursor's cell.
void activate_cursor_cell();
// Rebuilds everything for the rules now in force; balls and nextballs are a
// loaded game or NULL (new game); the caller keeps them. oldnext is the next
// the preview was made for.
void reinit_board(const gint *balls, const gint *nextballs, gint score, gint oldnext);
// NULL when the board can be rebuilt at width x height cells with the theme
// in use: always at the size it has, else when the X server can give the
// board pixmap; otherwise the message that it cannot (board_pixmap_refusal).
// Asked by the rules and load windows before they change the rules, which
// stay when it cannot.
gchar *reinit_board_refusal(gint width, gint height);
// Puts rules in force and rebuilds the game for them as reinit_board does,
// balls and nextballs (laid out for rules) being a loaded game or NULL; but
// only when the X server gives everything the new board needs: the board
// pixmap (asked first, as reinit_board_refusal), and the window's new size
// and repaint. NULL when the change held; otherwise the message that the
// server had no memory for it (newly allocated, ending in "!"), with the
// rules and the game in progress put back as they were: its undo snapshot
// (and Undo's sensitivity), the turn's clock, and the selected ball jumping.
gchar *reinit_board_for(const MarlGameRules &rules, const gint *balls, const gint *nextballs, gint score);
