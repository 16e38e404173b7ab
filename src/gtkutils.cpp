#include "gtkutils.h"

#include <gdk/gdkkeysyms.h>
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "resources.h"

namespace {

// Items of a 32-bit property of the root window; FALSE when it is not set
// or has fewer than count items. GDK hands 32-bit items over as longs.
gboolean root_cardinals(GdkScreen *screen, const gchar *name, gint first, gint count, glong *out)
{
    GdkAtom type;
    gint format = 0, length = 0;
    guchar *data = NULL;
    // The offset counts 32-bit items, the length bytes.
    if (!gdk_property_get(gdk_screen_get_root_window(screen), gdk_atom_intern(name, FALSE),
                          gdk_atom_intern("CARDINAL", FALSE), first, count * 4, FALSE, &type, &format,
                          &length, &data))
        return FALSE;
    const gboolean ok = format == 32 && length >= gint(count * sizeof(glong));
    if (ok)
        memcpy(out, data, count * sizeof(glong));
    g_free(data);
    return ok;
}

// The current desktop's work area as the window manager publishes it;
// FALSE when it publishes none.
gboolean published_work_area(GdkScreen *screen, GdkRectangle *area)
{
    glong desktop = 0, v[4];
    if (!root_cardinals(screen, "_NET_CURRENT_DESKTOP", 0, 1, &desktop) || desktop < 0 || desktop > 1000)
        desktop = 0;
    if (!root_cardinals(screen, "_NET_WORKAREA", gint(desktop) * 4, 4, v))
        return FALSE;
    *area = GdkRectangle{gint(v[0]), gint(v[1]), gint(v[2]), gint(v[3])};
    return area->width > 0 && area->height > 0;
}

} // namespace

GdkRectangle ut_work_area(GdkScreen *screen, gint monitor)
{
    GdkRectangle mon, work, both;
    gdk_screen_get_monitor_geometry(screen, monitor, &mon);
    if (published_work_area(screen, &work) && gdk_rectangle_intersect(&mon, &work, &both))
        return both;
    return mon;
}

gboolean ut_frame_rect(GtkWidget *window, GdkRectangle *frame, gint *frame_w, gint *frame_h)
{
    *frame_w = *frame_h = 0;
    GdkWindow *win = window->window;
    if (!win)
        return FALSE;
    gdk_window_get_frame_extents(win, frame);
    gint ww = 0, wh = 0;
    gdk_drawable_get_size(win, &ww, &wh);
    if (!GTK_WIDGET_MAPPED(window))
        return TRUE;
    // The borders the window manager publishes are what it adds, also while
    // a resize is under way and the frame and the window differ in size.
    GdkAtom type;
    gint format = 0, length = 0;
    guchar *data = NULL;
    if (gdk_property_get(win, gdk_atom_intern_static_string("_NET_FRAME_EXTENTS"),
                         gdk_atom_intern_static_string("CARDINAL"), 0, 16, FALSE, &type, &format, &length, &data)
        && format == 32 && length >= gint(4 * sizeof(glong))) {
        const glong *e = reinterpret_cast<const glong *>(data); // left, right, top, bottom
        if (e[0] >= 0 && e[1] >= 0 && e[2] >= 0 && e[3] >= 0 && e[0] + e[1] < 10000 && e[2] + e[3] < 10000) {
            *frame_w = gint(e[0] + e[1]);
            *frame_h = gint(e[2] + e[3]);
            gint x = 0, y = 0;
            gdk_window_get_origin(win, &x, &y);
            *frame = GdkRectangle{x - gint(e[0]), y - gint(e[2]), ww + *frame_w, wh + *frame_h};
            g_free(data);
            return TRUE;
        }
    }
    g_free(data);
    *frame_w = MAX(frame->width - ww, 0);
    *frame_h = MAX(frame->height - wh, 0);
    return TRUE;
}

gdouble ut_screen_dpi(GdkScreen *screen)
{
    // The lower of the horizontal and vertical figures of a size in pixels
    // and millimetres; 0 without millimetres.
    auto dpi = [](gint w, gint h, gint w_mm, gint h_mm) {
        return w_mm > 0 && h_mm > 0 ? MIN(w * 25.4 / w_mm, h * 25.4 / h_mm) : 0.0;
    };
    const gint monitor = gdk_screen_get_primary_monitor(screen);
    GdkRectangle geo;
    gdk_screen_get_monitor_geometry(screen, monitor, &geo);
    // X servers give one of the two sizes from the display itself and may
    // make the other up for 96 dpi (Xorg the screen's, Xvfb the monitor's):
    // the higher resolution is the one measured.
    return MAX(dpi(geo.width, geo.height, gdk_screen_get_monitor_width_mm(screen, monitor),
                   gdk_screen_get_monitor_height_mm(screen, monitor)),
               dpi(gdk_screen_get_width(screen), gdk_screen_get_height(screen), gdk_screen_get_width_mm(screen),
                   gdk_screen_get_height_mm(screen)));
}

gdouble ut_font_pixel_size()
{
    GtkSettings *settings = gtk_settings_get_default();
    gchar *name = NULL;
    gint xft_dpi = -1;
    g_object_get(settings, "gtk-font-name", &name, "gtk-xft-dpi", &xft_dpi, NULL);
    PangoFontDescription *font = pango_font_description_from_string(name ? name : "");
    g_free(name);
    gdouble size = gdouble(pango_font_description_get_size(font)) / PANGO_SCALE;
    const gboolean absolute = pango_font_description_get_size_is_absolute(font);
    pango_font_description_free(font);
    if (size <= 0)
        size = 10; // GTK's own default
    if (absolute)
        return size;
    // Text is laid out at the Xft resolution when one is set, else at the
    // screen's own.
    gdouble dpi = xft_dpi > 0 ? xft_dpi / 1024.0 : gdk_screen_get_resolution(gdk_screen_get_default());
    if (dpi <= 0)
        dpi = 96;
    return size * dpi / 72;
}

void ut_fit_indicators_to_font()
{
    // GTK's indicators are fixed in pixels, made for a font of 10 points at
    // 96 dpi: 13.3 pixels. They only ever grow.
    const gdouble scale = ut_font_pixel_size() / (10 * 96 / 72.0);
    if (scale <= 1.05)
        return;
    auto px = [&](gint base) { return gint(base * scale + 0.5); };
    gchar *rc = g_strdup_printf("style \"quorb-indicators\" {\n"
                                "  GtkCheckButton::indicator-size = %d\n"
                                "  GtkCheckMenuItem::indicator-size = %d\n"
                                "  GtkExpander::expander-size = %d\n"
                                "  GtkTreeView::expander-size = %d\n"
                                "  GtkRange::slider-width = %d\n"
                                "  GtkRange::stepper-size = %d\n"
                                "}\n"
                                "class \"GtkWidget\" style \"quorb-indicators\"\n",
                                px(13), px(13), px(10), px(12), px(14), px(14));
    gtk_rc_parse_string(rc);
    g_free(rc);
    gtk_rc_reset_styles(gtk_settings_get_default());
}

void ut_window_fit_title(GtkWidget *window)
{
    const gchar *title = gtk_window_get_title(GTK_WINDOW(window));
    if (!title)
        title = g_get_application_name();
    if (!title || !*title)
        return;
    gtk_widget_ensure_style(window);
    PangoLayout *layout = gtk_widget_create_pango_layout(window, title);
    gint w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    g_object_unref(layout);
    // A title bar holds a few buttons about as tall as the text besides the title.
    const gint want = w + 4 * h;
    gint req_w = -1, req_h = -1;
    gtk_widget_get_size_request(window, &req_w, &req_h);
    if (req_w < want)
        gtk_widget_set_size_request(window, want, req_h);
}

GtkWidget *ut_main_window()
{
    GtkWidget *found = NULL;
    GList *tops = gtk_window_list_toplevels();
    for (GList *l = tops; l && !found; l = l->next) {
        GtkWindow *w = GTK_WINDOW(l->data);
        if (w->type == GTK_WINDOW_TOPLEVEL && !(GTK_OBJECT_FLAGS(w) & GTK_IN_DESTRUCTION)
            && g_strcmp0(w->wmclass_name, ut_main_window_name) == 0)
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
    if (g_strcmp0(wmclass_name, ut_main_window_name) != 0)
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

// The state of one direct PNG decode. libpng reports errors by longjmp back
// into decode_plain_png, skipping only libpng's own frames, so the handles
// here are released normally when the caller's record goes.
struct PngDecode {
    FILE *file = NULL; // the caller's
    png_structp png = NULL;
    png_infop info = NULL;
    GRef<GdkPixbuf> pixbuf;
    GMem<png_bytep> rows;
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    PngDecode() = default;
    PngDecode(const PngDecode &) = delete;
    PngDecode &operator=(const PngDecode &) = delete;
    ~PngDecode()
    {
        if (png)
            png_destroy_read_struct(&png, info ? &info : NULL, NULL);
    }
};

// Errors and warnings alike end the decode: only a file that libpng reads
// without a single complaint is taken; everything else goes to GdkPixbuf.
void png_stop(png_structp png, png_const_charp)
{
    png_longjmp(png, 1);
}

enum PngResult { PNG_DECODED, PNG_NOT_PLAIN, PNG_TOO_LARGE };

gboolean too_large(png_uint_32 width, png_uint_32 height)
{
    return width > UT_IMAGE_MAX_SIDE || height > UT_IMAGE_MAX_SIDE;
}

// Decodes d->file when it is a non-interlaced 8-bit RGB or RGBA PNG without a
// transparency chunk, the one kind GdkPixbuf's PNG loader hands on without
// any change to the pixels. Any PNG whose header declares more than the
// largest image is refused before its pixels are reserved.
PngResult decode_plain_png(PngDecode *d)
{
    png_byte signature[8];
    if (fread(signature, 1, sizeof signature, d->file) != sizeof signature ||
        png_sig_cmp(signature, 0, sizeof signature) != 0)
        return PNG_NOT_PLAIN;
    d->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, png_stop, png_stop);
    if (!d->png)
        return PNG_NOT_PLAIN;
    d->info = png_create_info_struct(d->png);
    if (!d->info)
        return PNG_NOT_PLAIN;
    if (setjmp(png_jmpbuf(d->png)))
        return PNG_NOT_PLAIN;
    png_init_io(d->png, d->file);
    png_set_sig_bytes(d->png, sizeof signature);
    png_read_info(d->png, d->info);
    d->width = png_get_image_width(d->png, d->info);
    d->height = png_get_image_height(d->png, d->info);
    if (too_large(d->width, d->height))
        return PNG_TOO_LARGE;
    const int type = png_get_color_type(d->png, d->info);
    if (png_get_bit_depth(d->png, d->info) != 8 ||
        (type != PNG_COLOR_TYPE_RGB && type != PNG_COLOR_TYPE_RGB_ALPHA) ||
        png_get_interlace_type(d->png, d->info) != PNG_INTERLACE_NONE ||
        png_get_valid(d->png, d->info, PNG_INFO_tRNS))
        return PNG_NOT_PLAIN;
    d->pixbuf.reset(gdk_pixbuf_new(GDK_COLORSPACE_RGB, type == PNG_COLOR_TYPE_RGB_ALPHA, 8,
                                   gint(d->width), gint(d->height)));
    if (!d->pixbuf || png_get_rowbytes(d->png, d->info) > gsize(gdk_pixbuf_get_rowstride(d->pixbuf.get())))
        return PNG_NOT_PLAIN;
    d->rows.reset(g_new(png_bytep, d->height));
    guchar *pixels = gdk_pixbuf_get_pixels(d->pixbuf.get());
    for (png_uint_32 y = 0; y < d->height; y++)
        d->rows.get()[y] = pixels + gsize(y) * gsize(gdk_pixbuf_get_rowstride(d->pixbuf.get()));
    png_read_image(d->png, d->rows.get());
    // Up to IEND and its checksum, as decoding from the file does.
    png_read_end(d->png, NULL);
    return PNG_DECODED;
}

void set_too_large(GError **error, const gchar *name, guint width, guint height)
{
    if (!error)
        return; // nothing to tell, and nothing looked up for it
    GStr shown(g_filename_display_name(name));
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                "Image file “%s” is too large: %u × %u pixels, at most %d × %d are read",
                shown.get(), width, height, UT_IMAGE_MAX_SIDE, UT_IMAGE_MAX_SIDE);
}

// path as a stream, opened without waiting (opening a FIFO would wait for a
// writer), with its status in *st; NULL when it cannot be opened.
File open_image(const gchar *path, struct stat *st)
{
    Fd fd(open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0 || fstat(fd.get(), st) != 0)
        return File();
    File file(fdopen(fd.get(), "rb"));
    if (file)
        fd.release(); // the stream has it now
    return file;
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
    // Page size 0: GTK deprecates a spin button adjustment with a page size
    // (and prints so each time); PageUp and PageDown still step by 10.
    GtkObject *adj = gtk_adjustment_new(value, min, max, 1, 10, 0);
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

GtkWidget *ut_frame_box_new(const gchar *title, GtkWidget *box)
{
    GtkWidget *frame = gtk_frame_new(title);
    gtk_box_pack_start(GTK_BOX(box), frame, FALSE, FALSE, 0);
    GtkWidget *fbox = gtk_vbox_new(FALSE, 0);
    gtk_container_set_border_width(GTK_CONTAINER(fbox), 5);
    gtk_container_add(GTK_CONTAINER(frame), fbox);
    return fbox;
}

GtkWidget *ut_button_row_new(GtkWidget *box, guint padding)
{
    gtk_box_pack_start(GTK_BOX(box), gtk_hseparator_new(), FALSE, FALSE, 5);
    GtkWidget *row = gtk_hbutton_box_new();
    gtk_button_box_set_layout(GTK_BUTTON_BOX(row), GTK_BUTTONBOX_SPREAD);
    gtk_box_pack_start(GTK_BOX(box), row, TRUE, TRUE, padding);
    return row;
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
    ut_window_fit_title(dialog);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

void ut_simple_message_box(const gchar *text)
{
    ut_simple_message_box_with_title(text, NULL);
}

GdkPixbuf *ut_pixbuf_new_from_plain_png(FILE *file, const gchar *name, GError **error)
{
    PngDecode d;
    d.file = file;
    switch (decode_plain_png(&d)) {
    case PNG_DECODED:
        return d.pixbuf.release();
    case PNG_TOO_LARGE:
        set_too_large(error, name, d.width, d.height);
        return NULL;
    case PNG_NOT_PLAIN:
        break;
    }
    return NULL;
}

GdkPixbuf *ut_pixbuf_new_from_plain_png_path(const gchar *path)
{
    struct stat st;
    File file(open_image(path, &st));
    return file && S_ISREG(st.st_mode) ? ut_pixbuf_new_from_plain_png(file.get(), path, NULL) : NULL;
}

GdkPixbuf *ut_pixbuf_new_from_file(const gchar *path, GError **error)
{
    // Reading a FIFO or a device might never end: only regular files (and
    // what fails to open, for GdkPixbuf's own message) go on.
    struct stat st;
    File file(open_image(path, &st));
    if (file && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        GStr shown(g_filename_display_name(path));
        g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_FAILED, "Failed to open file “%s”: not a regular file",
                    shown.get());
        return NULL;
    }
    // gdk_pixbuf_new_from_file first guesses every file's format from its
    // content through the shared MIME database, which costs more than
    // decoding a small image; a theme has a hundred of them. The plain PNGs
    // quorb ships are read with libpng straight into a pixbuf instead.
    if (file) {
        GError *refused = NULL;
        if (GdkPixbuf *pixbuf = ut_pixbuf_new_from_plain_png(file.get(), path, &refused))
            return pixbuf;
        if (refused) {
            g_propagate_error(error, refused);
            return NULL;
        }
    }
    // Every other file, and any PNG libpng complained about, is decoded by
    // GdkPixbuf as ever, so the outcome and the error text are its own; only
    // its header is read first, so that a huge image is refused undecoded.
    gint width = 0, height = 0;
    if (gdk_pixbuf_get_file_info(path, &width, &height) && too_large(png_uint_32(width), png_uint_32(height))) {
        set_too_large(error, path, guint(width), guint(height));
        return NULL;
    }
    return gdk_pixbuf_new_from_file(path, error);
}

void ut_image_show_pixbuf(GtkImage *image, GdkPixbuf *pb)
{
    GdkPixbuf *now = gtk_image_get_storage_type(image) == GTK_IMAGE_PIXBUF ? gtk_image_get_pixbuf(image) : NULL;
    if (pb && pb == now)
        return;
    if (!pb || !now || gdk_pixbuf_get_width(pb) != gdk_pixbuf_get_width(now)
        || gdk_pixbuf_get_height(pb) != gdk_pixbuf_get_height(now)) {
        gtk_image_set_from_pixbuf(image, pb); // its size may change: the window's layout follows
        return;
    }
    g_object_ref(pb);
    image->data.pixbuf.pixbuf = pb;
    g_object_unref(now);
    g_object_notify(G_OBJECT(image), "pixbuf");
    gtk_widget_queue_draw(GTK_WIDGET(image));
}
