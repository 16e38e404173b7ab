#include "gfx_screen.h"

#include "gfx.h"
#include "mainwin.h"

// The part of window w that lies within the screen, in w's coordinates. The
// X server shows nothing beyond it and exposes it when it comes into view.
// A window no larger than the screen counts whole: what of it lies beyond is
// at most a screen's worth, and asking where the window is would wait for
// the X server to finish everything sent to it so far.
GdkRectangle gfx_on_screen(GdkWindow *w)
{
    GdkScreen *screen = gdk_drawable_get_screen(w);
    const gint screen_w = gdk_screen_get_width(screen), screen_h = gdk_screen_get_height(screen);
    gint w_w = 0, w_h = 0;
    gdk_drawable_get_size(w, &w_w, &w_h);
    if (w_w <= screen_w && w_h <= screen_h)
        return GdkRectangle{0, 0, w_w, w_h};
    gint ox = 0, oy = 0;
    gdk_window_get_origin(w, &ox, &oy);
    return GdkRectangle{-ox, -oy, screen_w, screen_h};
}

// The part of region (in w's coordinates) that lies within the screen; the
// caller destroys it.
GdkRegion *gfx_region_on_screen(GdkWindow *w, const GdkRegion *region)
{
    const GdkRectangle screen = gfx_on_screen(w);
    GdkRegion *part = gdk_region_rectangle(&screen);
    gdk_region_intersect(part, region);
    return part;
}

// The part of the board area that is visible and on the screen now; NULL
// while the area has no window. The caller destroys it.
GdkRegion *gfx_visible_on_screen()
{
    GtkWidget *da = mw_get_da();
    if (!da || !da->window)
        return NULL;
    GdkRegion *visible = gdk_drawable_get_visible_region(da->window);
    GdkRegion *part = gfx_region_on_screen(da->window, visible);
    gdk_region_destroy(visible);
    return part;
}

namespace {

// Copies each rectangle of region from the pixmap to the board area's window.
void copy_rectangles(const GdkRegion *region)
{
    GdkRectangle *rects = NULL;
    gint n = 0;
    gdk_region_get_rectangles(region, &rects, &n);
    for (gint i = 0; i < n; i++)
        copy_to_window(rects[i].x, rects[i].y, rects[i].width, rects[i].height);
    g_free(rects);
}

} // namespace

// Copies region, as far as it is on the screen, from the pixmap to the board
// area's window w.
void gfx_copy_region_on_screen(GdkWindow *w, GdkRegion *region)
{
    GdkRegion *part = gfx_region_on_screen(w, region);
    copy_rectangles(part);
    gdk_region_destroy(part);
}


// Copies to the window the part of the pixmap it can show now.
void gfx_copy_visible_to_window()
{
    if (GdkRegion *part = gfx_visible_on_screen()) {
        copy_rectangles(part);
        gdk_region_destroy(part);
    }
}

