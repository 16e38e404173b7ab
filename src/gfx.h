// gfx: the off-screen board pixmap and the next-ball preview, and the
// selection, jump animation, keyboard cursor and moves.
//
// The turn cycle of the same module is gfx_turn.h: a move ends in it, and it
// redraws through the functions here. gfx and the main window (mainwin) and
// its menus (mainmenu) call each other. The window side calls in through what
// this header and gfx_turn.h mark "called by mainwin" and "called by
// mainmenu"; gfx calls back only through the functions their headers mark
// "called by gfx" (the board area, the preview box, the score labels, the
// Undo item).
#pragma once

#include <gtk/gtk.h>

// The keyboard cursor's eight directions, as move_cursor takes them.
enum CursorDirection {
    CURSOR_LEFT,
    CURSOR_RIGHT,
    CURSOR_UP,
    CURSOR_DOWN,
    CURSOR_UP_LEFT,
    CURSOR_DOWN_LEFT,
    CURSOR_UP_RIGHT,
    CURSOR_DOWN_RIGHT,
    CURSOR_DIRECTIONS // the number of directions
};

// --- Drawing ---
// Paints cell (x, y) into the board pixmap; colour 0 is empty, phase 0 still,
// phase k >= 1 the k-th jump image.
void draw_cell(gint colour, gint x, gint y, gint phase);
// Copies a pixmap rectangle to the board area; -1 means up to the edge.
void copy_to_window(gint x, gint y, gint w, gint h);
// Brings every cell up to date (except the jumping ball's) and shows the changes.
void draw_board();
// The board area's exposure handler, connected by mainwin.
gboolean expose_board(GtkWidget *widget, GdkEventExpose *event, gpointer data);
// Rebuilds the preview when next differs from old_count (-1: always, 0: never),
// sizes the board area, makes a new pixmap and draws the board. Called by
// mainwin at start-up, before the window is shown, and after a new theme.
void init_board_area(gint old_count, gboolean use_colours);
void draw_next_balls();
// The preview image widgets, in next-colour order: the one list of them,
// which mainwin lays out in its box (and tests read).
gint gfx_get_next_image_count();
GtkWidget *gfx_get_next_image(gint i);
// NULL when the X server can give a board pixmap of this size now (beside
// the one in use); else, newly allocated, the message that it cannot, for
// the board of what ("theme \"Big\"", "a 99 x 99 game"), ending in "!".
// Asked before a change of theme or rules that needs a new size, which is
// refused when it cannot.
gchar *board_pixmap_refusal(gint width_px, gint height_px, const gchar *what);

// The message that the X server had no memory for the board of w x h pixels
// of what, as board_pixmap_refusal gives it; newly allocated.
gchar *board_memory_refusal(gint width_px, gint height_px, const gchar *what);

// --- Changes the X server may refuse ---
// For the rest of the program's life, the X server's BadAlloc (no memory for
// a pixmap or other resource) and the errors on what was to be made with the
// resource it refused are recorded instead of ending the program; every
// other X error goes to GDK's handler, as before. Called once GTK is
// initialised; later calls do nothing.
void gfx_catch_x_alloc_errors();
// Before a change of board size or theme: waits for the X server and forgets
// the failures before it.
void gfx_x_change_begin();
// After the change: has the main window take its new size and repaint, waits
// for the X server, and tells whether every allocation since
// gfx_x_change_begin succeeded. A change that did not hold is undone by its
// caller.
gboolean gfx_x_change_held();
// The BadAlloc errors recorded since the last gfx_x_change_begin.
gint gfx_x_alloc_failures();

// --- Selection, jumping, cursor, moves ---
// Selects the ball at (x, y) or moves the selected ball there; -1 means the
// cursor cell. Called by mainwin's input handler.
void activate_cell(gint x, gint y);
void move_ball(gint source_ball, gint target_ball);
gboolean is_reachable(gint source, gint target);
void stop_jump();
// Called by the turn cycle: ends a selection whose ball a removal took, and
// keeps the keyboard cursor on a board of width x height cells.
void gfx_end_selection_if_emptied();
void gfx_fit_cursor_to_board(gint width, gint height);
void set_jump_phase(gint phase);
// The player's side of the board as it is, for a change that ends it and
// may have to be undone: the ball selected (jumping, at which image) and the
// keyboard cursor.
struct GfxSelection {
    gboolean jumping;
    gint selected_node;
    gint jump_phase;
    gint cursor_x, cursor_y;
};
GfxSelection gfx_get_selection();
// Makes s the selection again on the board in force: the ball, when its
// cell still holds one with jump images, jumps on from the image it was at.
void gfx_restore_selection(const GfxSelection &s);
// The jump timer's callback: shows the next jump image wherever the board is
// drawn now; data (the board area) only goes on to the next step's timer.
gboolean jump_step(gpointer data);
void set_cursor(gint x, gint y);
// One step in a CursorDirection, clamped to the board; other values do
// nothing. Called by mainwin's input handler.
void move_cursor(gint direction);

// --- Queries (tests and benchmarks) ---
gboolean gfx_is_jumping();
gint gfx_get_selected_node();
gint gfx_get_jump_phase();
void gfx_get_cursor(gint *x, gint *y);
// What cell (x, y) of the pixmap shows now; FALSE when it is not known
// (not drawn since the last new pixmap or theme).
gboolean gfx_get_cell_shown(gint x, gint y, gint *colour, gint *phase);
// Number of cell renderings since the start of the program.
guint64 gfx_get_render_count();
GdkPixmap *gfx_get_board_pixmap();
