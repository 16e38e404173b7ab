// gfx_screen: the part of a window that lies within the screen, which is
// all the X server shows of it, and the copies of the board pixmap to the
// part of the board area there (through gfx's copy_to_window); it owns no
// state.
#pragma once

#include <gtk/gtk.h>

// The part of window w within the screen, in w's coordinates.
GdkRectangle gfx_on_screen(GdkWindow *w);
// The part of region (in w's coordinates) within the screen; the caller
// destroys it.
GdkRegion *gfx_region_on_screen(GdkWindow *w, const GdkRegion *region);
// The part of the board area that is visible and on the screen now; NULL
// while the area has no window. The caller destroys it.
GdkRegion *gfx_visible_on_screen();
// Copies region, as far as it is on the screen, from the pixmap to the
// board area's window w.
void gfx_copy_region_on_screen(GdkWindow *w, GdkRegion *region);
// Copies to the window the part of the pixmap it can show now.
void gfx_copy_visible_to_window();
