#include "gtkutils.h"

#include <gdk/gdkkeysyms.h>
#include <png.h>

#include <cstdio>

namespace {

const gchar main_window_class[] = "quorb_Main";

} // namespace

GtkWidget *ut_main_window()
{
    GtkWidget *found = NULL;
    GList *tops = gtk_window_list_toplevels();
    for (GList *l = tops; l && !found; l = l->next) {
        GtkWindow *w = GTK_WINDOW(l->data);
        if (w->type == GTK_WINDOW_TOPLEVEL && !(GTK_OBJECT_FLAGS(w) & GTK_IN_DESTRUCTION)
            && g_strcmp0(w->wmclass_name, main_window_class) == 0)
            found = GTK_WIDGET(w);
    }
    g_list_free(tops);
    return found;
}

void ut_window_place_on_main(GtkWidget *window)
{
    GtkWidget *main = ut_main_window();
    if (!main || main == window)
        return;
    gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(main));
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER_ON_PARENT);
}

GtkWidget *ut_window_new(const gchar *title, const gchar *wmclass_name,
                         const gchar *wmclass_class, gboolean close_on_escape,
                         gboolean modal, gboolean resizable, guint border_width)
{
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_modal(GTK_WINDOW(window), modal);
    gtk_window_set_resizable(GTK_WINDOW(window), resizable);
    gtk_window_set_title(GTK_WINDOW(window), title);
    gtk_window_set_wmclass(GTK_WINDOW(window), wmclass_name, wmclass_class);
    if (g_strcmp0(wmclass_name, main_window_class) != 0)
        ut_window_place_on_main(window);
    if (close_on_escape)
        g_signal_connect(window, "key_press_event", G_CALLBACK(ut_close_on_escape), NULL);
    gtk_container_set_border_width(GTK_CONTAINER(window), border_width);
    return window;
}

gboolean ut_close_on_escape(GtkWidget *widget, GdkEventKey *event, gpointer)
{
    if (widget && event && event->keyval == GDK_Escape) {
        gtk_widget_destroy(widget);
        return TRUE;
    }
    return FALSE;
}

namespace {

// The state of one direct PNG decode; plain data, because libpng reports
// errors by longjmp, which must not skip any destructor.
struct PngDecode {
    FILE *file = NULL;
    png_structp png = NULL;
    png_infop info = NULL;
    GdkPixbuf *pixbuf = NULL;
    png_bytep *rows = NULL;
};

// Errors and warnings alike end the decode: only a file that libpng reads
// without a single complaint is taken; everything else goes to GdkPixbuf.
void png_stop(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

// Decodes d->file when it is a non-interlaced 8-bit RGB or RGBA PNG without a
// transparency chunk, the one kind GdkPixbuf's PNG loader hands on without
// any change to the pixels; FALSE for any other file and on any error.
gboolean decode_plain_png(PngDecode *d)
{
    png_byte signature[8];
    if (fread(signature, 1, sizeof signature, d->file) != sizeof signature ||
        png_sig_cmp(signature, 0, sizeof signature) != 0)
        return FALSE;
    d->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, png_stop, png_stop);
    if (!d->png)
        return FALSE;
    d->info = png_create_info_struct(d->png);
    if (!d->info)
        return FALSE;
    if (setjmp(png_jmpbuf(d->png)))
        return FALSE;
    png_init_io(d->png, d->file);
    png_set_sig_bytes(d->png, sizeof signature);
    png_read_info(d->png, d->info);
    const png_uint_32 width = png_get_image_width(d->png, d->info);
    const png_uint_32 height = png_get_image_height(d->png, d->info);
    const int type = png_get_color_type(d->png, d->info);
    if (png_get_bit_depth(d->png, d->info) != 8 ||
        (type != PNG_COLOR_TYPE_RGB && type != PNG_COLOR_TYPE_RGB_ALPHA) ||
        png_get_interlace_type(d->png, d->info) != PNG_INTERLACE_NONE ||
        png_get_valid(d->png, d->info, PNG_INFO_tRNS) || width > G_MAXINT || height > G_MAXINT)
        return FALSE;
    d->pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, type == PNG_COLOR_TYPE_RGB_ALPHA, 8, gint(width), gint(height));
    if (!d->pixbuf || png_get_rowbytes(d->png, d->info) > gsize(gdk_pixbuf_get_rowstride(d->pixbuf)))
        return FALSE;
    d->rows = g_new(png_bytep, height);
    guchar *pixels = gdk_pixbuf_get_pixels(d->pixbuf);
    for (png_uint_32 y = 0; y < height; y++)
        d->rows[y] = pixels + gsize(y) * gsize(gdk_pixbuf_get_rowstride(d->pixbuf));
    png_read_image(d->png, d->rows);
    // Up to IEND and its checksum, as decoding from the file does.
    png_read_end(d->png, NULL);
    return TRUE;
}

GtkWidget *finish_button(GtkWidget *button, GCallback callback, gpointer data,
                         GtkWidget *box, GConnectFlags flags)
{
    g_signal_connect_data(button, "clicked", callback, data, NULL, flags);
    gtk_box_pack_start(GTK_BOX(box), button, TRUE, TRUE, 0);
    GTK_WIDGET_SET_FLAGS(button, GTK_CAN_DEFAULT);
    return button;
}

GtkWidget *spin_row(const gchar *label, gint min, gint max, gint value, GtkWidget *box,
                    gboolean at_end)
{
    GtkWidget *row = gtk_hbox_new(FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), row, TRUE, TRUE, 2);
    gtk_box_pack_start(GTK_BOX(row), gtk_label_new(label), FALSE, FALSE, 5);
    GtkObject *adj = gtk_adjustment_new(value, min, max, 1, 10, 10);
    GtkWidget *spin = gtk_spin_button_new(GTK_ADJUSTMENT(adj), 1, 0);
    gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(spin), TRUE);
    if (at_end)
        gtk_box_pack_end(GTK_BOX(row), spin, FALSE, FALSE, 5);
    else
        gtk_box_pack_start(GTK_BOX(row), spin, FALSE, FALSE, 5);
    return spin;
}

} // namespace

GtkWidget *ut_button_new(const gchar *text, GCallback callback, gpointer data, GtkWidget *box)
{
    return finish_button(gtk_button_new_with_label(text), callback, data, box, GConnectFlags(0));
}

GtkWidget *ut_button_new_stock(const gchar *stock, GCallback callback, gpointer data, GtkWidget *box)
{
    return finish_button(gtk_button_new_from_stock(stock), callback, data, box, GConnectFlags(0));
}

GtkWidget *ut_button_new_stock_swap(const gchar *stock, GCallback callback, gpointer data,
                                    GtkWidget *box)
{
    return finish_button(gtk_button_new_from_stock(stock), callback, data, box, G_CONNECT_SWAPPED);
}

GtkWidget *ut_check_button_new(const gchar *label, gboolean active, GtkWidget *box)
{
    GtkWidget *check = gtk_check_button_new_with_label(label);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check), active);
    gtk_box_pack_start(GTK_BOX(box), check, FALSE, FALSE, 0);
    return check;
}

GtkWidget *ut_spin_button_new(const gchar *label, gint min, gint max, gint value, GtkWidget *box)
{
    return spin_row(label, min, max, value, box, TRUE);
}

GtkWidget *ut_spin_button_new_start(const gchar *label, gint min, gint max, gint value,
                                    GtkWidget *box)
{
    return spin_row(label, min, max, value, box, FALSE);
}

void ut_simple_message_box_with_title(const gchar *text, const gchar *title)
{
    // "%s" keeps any "%" in a file or theme name from being read as a format.
    GtkWidget *dialog = gtk_message_dialog_new(NULL, GtkDialogFlags(0), GTK_MESSAGE_INFO,
                                               GTK_BUTTONS_CLOSE, "%s", text);
    ut_window_place_on_main(dialog);
    if (title)
        gtk_window_set_title(GTK_WINDOW(dialog), title);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

void ut_simple_message_box(const gchar *text)
{
    ut_simple_message_box_with_title(text, NULL);
}

GdkPixbuf *ut_pixbuf_new_from_file(const gchar *path, GError **error)
{
    // gdk_pixbuf_new_from_file first guesses every file's format from its
    // content through the shared MIME database, which costs more than
    // decoding a small image; a theme has a hundred of them. The plain PNGs
    // quorb ships are read with libpng straight into a pixbuf instead.
    PngDecode d;
    d.file = fopen(path, "rb");
    GdkPixbuf *pixbuf = NULL;
    if (d.file && decode_plain_png(&d)) {
        pixbuf = d.pixbuf;
        d.pixbuf = NULL;
    }
    if (d.png)
        png_destroy_read_struct(&d.png, d.info ? &d.info : NULL, NULL);
    if (d.pixbuf)
        g_object_unref(d.pixbuf);
    g_free(d.rows);
    if (d.file)
        fclose(d.file);
    // Every other file, and any PNG libpng complained about, is decoded by
    // GdkPixbuf as ever, so the outcome and the error text are its own.
    return pixbuf ? pixbuf : gdk_pixbuf_new_from_file(path, error);
}
