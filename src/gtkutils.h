// gtkutils: the one way quorb makes its windows, buttons, check and spin
// buttons and modal message boxes, and decodes image files. No state of its own.
#pragma once

#include <gtk/gtk.h>

#include <cstdio>

// The window-manager name of the main window, by which ut_main_window knows
// it among the windows; mainwin makes its window with it.
inline constexpr gchar ut_main_window_name[] = "quorb_Main";
// The main window (the one named ut_main_window_name); NULL before it exists.
GtkWidget *ut_main_window();
// Makes window transient for the main window and centred on it, so that
// window managers keep it above the game and near it; nothing before the
// main window exists.
void ut_window_place_on_main(GtkWidget *window);
// The part of monitor's screen area that windows may cover: the current
// desktop's work area as the window manager publishes it, within the
// monitor, else the whole monitor.
GdkRectangle ut_work_area(GdkScreen *screen, gint monitor);
// The rectangle window covers on the screen with its frame, and the frame's
// share of it (zero before the window manager frames it); FALSE while the
// window has no GDK window.
gboolean ut_frame_rect(GtkWidget *window, GdkRectangle *frame, gint *frame_w, gint *frame_h);
// The screen's resolution from its physical size, in dots per inch: the lower
// of the horizontal and vertical figures, of the primary monitor or of the
// whole screen, whichever is higher; 0 when no physical size is known.
gdouble ut_screen_dpi(GdkScreen *screen);
// The pixel size of GTK's default font on the default screen.
gdouble ut_font_pixel_size();
// Makes check boxes, radio buttons, check menu items, expanders and scroll
// bars of every window made afterwards grow with the default font where it
// is larger than GTK's sizes were made for (10 points at 96 dpi), as text
// does on a dense screen. Called once at start.
void ut_fit_indicators_to_font();
// Makes window at least as wide as its title (the program's name when it
// has none) in its own font, with room for a title bar's buttons.
void ut_window_fit_title(GtkWidget *window);
// A new hidden top-level window, placed on the main window; with
// close_on_escape the Escape key destroys it.
GtkWidget *ut_window_new(const gchar *title, const gchar *wmclass_name,
                         const gchar *wmclass_class, gboolean close_on_escape,
                         gboolean modal, gboolean resizable, guint border_width);
// "key_press_event" handler: destroys widget on Escape and stops the key.
gboolean ut_close_on_escape(GtkWidget *widget, GdkEventKey *event, gpointer data);

// Push buttons packed into box (expand, fill, no padding), able to be default.
// ut_button_new_stock_swap calls callback(data, button).
GtkWidget *ut_button_new(const gchar *text, GCallback callback, gpointer data, GtkWidget *box);
GtkWidget *ut_button_new_stock(const gchar *stock, GCallback callback, gpointer data, GtkWidget *box);
GtkWidget *ut_button_new_stock_swap(const gchar *stock, GCallback callback, gpointer data, GtkWidget *box);

// A frame titled title at the top of box (neither expanding nor filling),
// and inside it, 5 pixels from its edge, the vertical box that is returned
// to hold a settings window's fields.
GtkWidget *ut_frame_box_new(const gchar *title, GtkWidget *box);
// At the end of box, a separator and below it the row (returned) that
// spreads a window's buttons across its width, padding pixels above and below.
GtkWidget *ut_button_row_new(GtkWidget *box, guint padding);

GtkWidget *ut_check_button_new(const gchar *label, gboolean active, GtkWidget *box);
// A labelled numeric spin button; the first stands at the right of its row,
// the second right after its label.
GtkWidget *ut_spin_button_new(const gchar *label, gint min, gint max, gint value, GtkWidget *box);
GtkWidget *ut_spin_button_new_start(const gchar *label, gint min, gint max, gint value, GtkWidget *box);

// Modal message boxes; the text is shown literally and never read as a format.
// Shows pb in image. GtkImage's setter has the whole window laid out again
// at the next idle, even for a picture of the size it shows: a picture of
// the same size is put in its place and only the image repainted, which
// GtkImage's own drawing then shows exactly as the setter would have (the
// preview changes at every turn).
void ut_image_show_pixbuf(GtkImage *image, GdkPixbuf *pb);
void ut_simple_message_box(const gchar *text);
void ut_simple_message_box_with_title(const gchar *text, const gchar *title);

// The widest and tallest image read. The largest image quorb ships is 260
// pixels wide; a forged header could otherwise make the decoder reserve
// gigabytes.
#define UT_IMAGE_MAX_SIDE 1024

// Decodes an image file to the same image, or the same error, as
// gdk_pixbuf_new_from_file, but faster for plain 8-bit RGB and RGBA PNGs.
// An image wider or taller than UT_IMAGE_MAX_SIDE, and a FIFO, socket or
// device, are refused with an error of their own before anything is decoded.
GdkPixbuf *ut_pixbuf_new_from_file(const gchar *path, GError **error);

// The direct decode alone, for a thread other than GTK's: no GDK, no
// GdkPixbuf loader, no environment, no message. The image when path is a
// regular file holding a plain PNG that libpng reads without a complaint (and
// no larger than UT_IMAGE_MAX_SIDE), else NULL; ut_pixbuf_new_from_file then
// decodes the file or tells why not.
GdkPixbuf *ut_pixbuf_new_from_plain_png_path(const gchar *path);

// Internal, for tests: the direct decode of a plain PNG from file (name is
// for messages). The image; NULL with *error set (error may be NULL) for an
// image too large; NULL without an error for anything else, which GdkPixbuf
// then decodes.
GdkPixbuf *ut_pixbuf_new_from_plain_png(FILE *file, const gchar *name, GError **error);
