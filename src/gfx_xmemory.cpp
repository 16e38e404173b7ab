#include "gfx_xmemory.h"

#include <X11/Xlib.h>

#include "mainwin.h"

namespace {

// The X server's refusals of memory. GDK's own handler ends the program on
// any X error that is not trapped, and GTK allocates on the server by itself
// (each repaint's double buffer), so a server short of memory would end the
// game at the first allocation after the board pixmap's probe.
struct XAllocErrors {
    bool installed = false;
    XErrorHandler gdk_handler = NULL;
    gint bad_allocs = 0; // since the last change began
};
XAllocErrors x_errors;

// The errors that follow a refused allocation: drawing into, copying from,
// freeing or wrapping (RENDER pictures, an extension's errors) the pixmap,
// GC or picture that was never made.
bool follows_refused_allocation(const XErrorEvent *e)
{
    return e->error_code == BadDrawable || e->error_code == BadPixmap || e->error_code == BadGC
           || e->error_code >= 128;
}

int on_x_error(Display *display, XErrorEvent *e)
{
    if (e->error_code == BadAlloc) {
        x_errors.bad_allocs++;
        return 0;
    }
    if (x_errors.bad_allocs > 0 && follows_refused_allocation(e))
        return 0;
    return x_errors.gdk_handler ? x_errors.gdk_handler(display, e) : 0;
}

// Runs the main window's pending resize and the repaints it brings, with the
// events the X server sends on the way (its new size, exposures), and
// nothing else of the main loop: those are where GTK allocates for a new
// board, and they are to happen within the change.
void complete_window_change()
{
    GdkDisplay *display = gdk_display_get_default();
    GtkWidget *da = mw_get_da();
    GtkWidget *top = da ? gtk_widget_get_toplevel(da) : NULL;
    for (int round = 0; round < 3; round++) {
        if (top && GTK_IS_CONTAINER(top))
            gtk_container_check_resize(GTK_CONTAINER(top));
        gdk_display_sync(display);
        while (gdk_events_pending()) {
            GdkEvent *event = gdk_event_get();
            if (!event)
                break;
            gtk_main_do_event(event);
            gdk_event_free(event);
        }
        gdk_window_process_all_updates();
    }
    gdk_display_sync(display);
}

} // namespace
GdkPixmap *gfx_new_pixmap_or_null(GdkDrawable *drawable, gint w, gint h)
{
    GdkDisplay *display = gdk_drawable_get_display(drawable);
    gdk_error_trap_push();
    GdkPixmap *pixmap = gdk_pixmap_new(drawable, w, h, -1);
    gdk_display_sync(display);
    if (gdk_error_trap_pop() == 0)
        return pixmap;
    // Freeing the identifier the server refused is an error of its own.
    gdk_error_trap_push();
    g_object_unref(pixmap);
    gdk_display_sync(display);
    gdk_error_trap_pop();
    return NULL;
}

gchar *board_pixmap_refusal(gint width_px, gint height_px, const gchar *what)
{
    GtkWidget *da = mw_get_da();
    GdkDrawable *on = da && da->window ? da->window : gdk_get_default_root_window();
    GdkPixmap *probe = width_px > 0 && height_px > 0 ? gfx_new_pixmap_or_null(on, width_px, height_px) : NULL;
    if (probe) {
        g_object_unref(probe);
        return NULL;
    }
    return board_memory_refusal(width_px, height_px, what);
}

gchar *board_memory_refusal(gint width_px, gint height_px, const gchar *what)
{
    return g_strdup_printf("Not enough X server memory for the %d x %d pixel board of %s!", width_px, height_px,
                           what);
}

void gfx_catch_x_alloc_errors()
{
    if (x_errors.installed)
        return;
    // GDK's handler is the one in place once GTK is initialised; its error
    // traps put back whatever handler they find, this one.
    x_errors.gdk_handler = XSetErrorHandler(on_x_error);
    x_errors.installed = true;
}

void gfx_x_change_begin()
{
    gdk_display_sync(gdk_display_get_default());
    x_errors.bad_allocs = 0;
}

gboolean gfx_x_change_held()
{
    complete_window_change();
    return x_errors.bad_allocs == 0;
}

void gfx_x_note_refusal() { x_errors.bad_allocs++; }
