// gfx: the off-screen board pixmap and the next-ball preview, and the
// selection, jump animation, keyboard cursor and the drawing of moves.
//
// It draws the game state of game.h into the main window's board area and
// preview box (mainwin); the rules of play are turn.h's, and the turn cycle
// that calls both, then draws, is gfx_turn.h's.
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
// The board area's exposure handler, connected by the start-up sequence
// (mainwin_play).
gboolean expose_board(GtkWidget *widget, GdkEventExpose *event, gpointer data);
// init_board_area's old_count besides the number of preview images there
// are: rebuild the preview whatever it holds, or keep its images as they are.
constexpr gint PREVIEW_REBUILD = -1;
constexpr gint PREVIEW_KEEP = 0;
// Rebuilds the preview when next differs from old_count (the images made for
// the next in force before), sizes the board area, makes a new pixmap and
// draws the board. use_colours: the new images show the next colours, else
// placeholders. Called at start-up, before the window is shown, after new
// rules or a loaded game, and after a new theme.
void init_board_area(gint old_count, gboolean use_colours);
void draw_next_balls();
// The preview image widgets, in next-colour order: the one list of them
// (mainwin lays them out in its box in this order; tests read them here).
gint gfx_get_next_image_count();
GtkWidget *gfx_get_next_image(gint i);

// --- Selection, jumping, cursor, moves ---
// Selects the ball at node, which starts to jump; the ball selected before
// stands still again. A ball whose colour has no jump images in the theme
// cannot be selected: nothing is then selected.
void gfx_select_ball(gint node);
// Moves the ball at source_ball to the empty target_ball on the board
// (turn_move_ball) and on the screen.
void move_ball(gint source_ball, gint target_ball);
// Paints the two cells of a move as the board holds them now.
void gfx_show_moved_ball(gint source, gint target);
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
// nothing. Called by the board input handler (mainwin_play).
void move_cursor(gint direction);
// The selection and the cursor, as a move reads them (and tests).
gboolean gfx_is_jumping();
gint gfx_get_selected_node();
void gfx_get_cursor(gint *x, gint *y);

// --- Queries (tests and benchmarks) ---
gint gfx_get_jump_phase();
// What cell (x, y) of the pixmap shows now; FALSE when it is not known
// (not drawn since the last new pixmap or theme).
gboolean gfx_get_cell_shown(gint x, gint y, gint *colour, gint *phase);
// Number of cell renderings since the start of the program.
guint64 gfx_get_render_count();
GdkPixmap *gfx_get_board_pixmap();
