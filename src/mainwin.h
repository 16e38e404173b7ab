// mainwin: the main window with its menu bar, score labels, next-ball preview
// box, remaining-time line and board area; the 250 ms status tick; the board
// input handler.
#pragma once

#include <gtk/gtk.h>

// The main window drives the play module (gfx: turns, drawing, input) through
// gfx.h and gfx_turn.h; gfx calls back only into the functions below marked
// "called by gfx".

// The start-up sequence for the rules in force and the current theme: builds
// the main window with a board area of the board's size, an empty game, the
// first turn, the preview and the board drawn, hi_score as the high score and
// a score of 0, then shows the window. The program, its tests and benchmarks
// all start through it.
void mw_start_first_game(gint hi_score);
// Builds the main window, not yet shown; the board area requests width_px x
// height_px. The start-up sequence shows it once the first board is drawn.
void mw_create(gint width_px, gint height_px);

// --- Called by gfx ---
// Gives the board area the board's size in pixels and fits the window to the
// screen: when the window would not fit the work area of its monitor, the
// board area goes into a scrolled view and the window becomes resizable.
// Called whenever the board area is rebuilt.
void mw_set_board_size(gint width_px, gint height_px);
// Scrolls the board's view so that the rectangle (pixels of the board area)
// is seen; nothing when the whole board is in view.
void mw_show_board_rect(gint x, gint y, gint w, gint h);
// The board area; NULL before mw_create.
GtkWidget *mw_get_da();
// Packs a preview image into the next-ball box; gfx keeps the list of them.
void mw_small_balls_add(GtkWidget *widget);
void mw_show_hide_next_balls(gboolean show);
// Stores and shows the best score.
void mw_set_hi_score(gint score);
// Stores and shows the score, raising the best score when it is passed.
void mw_set_user_score(gint score);

// --- Connected by mw_create ---
// Timer callback, label is the time label: reports the writer's death once,
// plays a turn when the clock has run out, shows the remaining time.
gboolean mw_status_tick(gpointer label);
// Keys, button presses and motion on the board; always FALSE.
gboolean mw_input_event(GtkWidget *widget, GdkEvent *event, gpointer data);

// Internal, for tests: the widgets (NULL before mw_create).
GtkWidget *mw_get_window();
GtkWidget *mw_get_next_balls_box();
GtkWidget *mw_get_hi_score_label();
GtkWidget *mw_get_user_score_label();
GtkWidget *mw_get_time_label();
// The scrolled view holding the board area; NULL while the board fits.
GtkWidget *mw_get_board_scroller();
