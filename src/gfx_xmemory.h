// gfx_xmemory: the X server's refusals of memory for the board: a pixmap
// asked for with the refusal trapped, BadAlloc recorded instead of ending
// the program, and a change of board or theme checked to have held.
#pragma once

#include <gtk/gtk.h>

// A pixmap of w x h pixels with the depth of drawable, or NULL when the X
// server cannot give it (BadAlloc, for want of memory). The request is
// waited for with the error trapped: GDK's own handler would end the game.
GdkPixmap *gfx_new_pixmap_or_null(GdkDrawable *drawable, gint w, gint h);

// NULL when the X server can give a board pixmap of this size now (beside
// the one in use); else, newly allocated, the message that it cannot, for
// the board of what ("theme \"Big\"", "a 99 x 99 game"), ending in "!".
// Asked before a change of theme or rules that needs a new size, which is
// refused when it cannot.
gchar *board_pixmap_refusal(gint width_px, gint height_px, const gchar *what);

// The message that the X server had no memory for the board of w x h pixels
// of what, as board_pixmap_refusal gives it; newly allocated.
gchar *board_memory_refusal(gint width_px, gint height_px, const gchar *what);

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
// Records a refusal caught in an error trap of the caller's, so that the
// change under way does not hold.
void gfx_x_note_refusal();
