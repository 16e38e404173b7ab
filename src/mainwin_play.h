// mainwin_play: the main window's part in play: the start-up sequence of
// the first game, the 250 ms status tick and the board input handler, which
// call the turn cycle (gfx_turn) and the drawing (gfx).
#pragma once

#include <gtk/gtk.h>

// The start-up sequence for the rules in force and the current theme: builds
// the main window with a board area of the board's size, an empty game, the
// first turn, the preview and the board drawn, hi_score as the high score and
// a score of 0, then shows the window. The program, its tests and benchmarks
// all start through it.
void mw_start_first_game(gint hi_score);

// --- Connected by mw_start_first_game ---
// Timer callback, label is the time label: reports the writer's death once,
// plays a turn when the clock has run out, shows the remaining time.
gboolean mw_status_tick(gpointer label);
// Keys, button presses and motion on the board; always FALSE.
gboolean mw_input_event(GtkWidget *widget, GdkEvent *event, gpointer data);
