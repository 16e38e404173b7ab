// mainwin: the main window with its menu bar, score labels, next-ball preview
// box, remaining-time line and board area, and its fit to the screen.
#pragma once

#include <gtk/gtk.h>

// The window's part in play (the start-up sequence, the status tick, the
// board input handler) is mainwin_play.h's; gfx and the turn cycle write
// into the widgets here through the functions below marked "called by gfx".

// Builds the main window, not yet shown; the board area requests width_px x
// height_px. The start-up sequence (mainwin_play) connects the board area's
// events and shows the window once the first board is drawn.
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
// Shows the game's score and best score.
void mw_show_scores();
// Sets the text of one of the window's labels, when it differs (the time
// label's text is set four times a second).
void mw_set_label_text(GtkWidget *label, const gchar *text);
// Stores and shows the best score.
void mw_set_hi_score(gint score);
// Stores the score (turn_set_score, which raises the best score when it is
// passed) and shows both.
void mw_set_user_score(gint score);

// Internal, for tests: the widgets (NULL before mw_create).
GtkWidget *mw_get_window();
GtkWidget *mw_get_next_balls_box();
GtkWidget *mw_get_hi_score_label();
GtkWidget *mw_get_user_score_label();
GtkWidget *mw_get_time_label();
// The scrolled view holding the board area; NULL while the board fits.
GtkWidget *mw_get_board_scroller();
