#include "mainwin.h"

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "game.h"
#include "gtkutils.h"
#include "mainmenu.h"
#include "quorb_config.h"
#include "theme.h"
#include "turn.h"

namespace {

struct MainWindow {
    GtkWidget *window = NULL;
    GtkWidget *drawing_area = NULL;
    // The preview: a column of rows of balls, one row unless the balls do
    // not fit the width the window can have.
    // The images in it are gfx's, packed in next-colour order.
    GtkWidget *next_balls_box = NULL;
    // The preview's own window (an event box holding next_balls_box): a turn
    // repaints the preview, and GTK then sends the exposure to the widgets
    // of that window alone instead of through the whole main window's.
    GtkWidget *next_balls_window = NULL;
    gint preview_columns = 0;             // balls a row; 0: all in one row
    GtkWidget *hi_score_label = NULL;
    GtkWidget *user_score_label = NULL;
    GtkWidget *time_label = NULL; // the tick's (mainwin_play), and tests'
    GtkWidget *menubar = NULL;
    GtkWidget *status_row = NULL;
    GtkWidget *time_row = NULL;
    GtkWidget *board_row = NULL;
    // While the board does not fit the screen: the scrolled view and the
    // box in it that keeps the board area at its own size. NULL otherwise.
    GtkWidget *scroller = NULL;
    GtkWidget *board_box = NULL;
    gint board_w = 0; // the board's size in pixels
    gint board_h = 0;
    gint fitted_w = 0; // the window size last chosen for the scrolled view
    gint fitted_h = 0;
    // What the last screen fit went by: the monitor it fitted the window to
    // and the window manager's frame then (-1: no fit yet).
    gint fit_monitor = -1;
    gint fit_frame_w = 0;
    gint fit_frame_h = 0;
    // The room each score label holds, and the font it was measured in.
    PangoFontDescription *hi_score_font = NULL;
    PangoFontDescription *user_score_font = NULL;
    gint hi_score_room = 0;
    gint user_score_room = 0;
};
MainWindow mw;

const gint board_events =
    GDK_EXPOSURE_MASK | GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_KEY_PRESS_MASK;

// The preview images in next-colour order, the order gfx packed them in:
// row by row, each row's from the left.
std::vector<GtkWidget *> preview_images()
{
    std::vector<GtkWidget *> images;
    if (!mw.next_balls_box)
        return images;
    GList *rows = gtk_container_get_children(GTK_CONTAINER(mw.next_balls_box));
    for (GList *r = rows; r; r = r->next) {
        GList *balls = gtk_container_get_children(GTK_CONTAINER(gtk_bin_get_child(GTK_BIN(r->data))));
        for (GList *b = balls; b; b = b->next)
            images.push_back(GTK_WIDGET(b->data));
        g_list_free(balls);
    }
    g_list_free(rows);
    return images;
}

// The layout's spacing: between the rows, and around the board (the board
// row in the column, the board area in its row).
const gint row_spacing = 5;
const gint board_padding = 10;
// The rows besides the board: menu bar, status row, time row.
const gint other_rows = 3;
// The scrolled view never asks for less than this, so the window can be made
// smaller than the screen but not useless.
const gint least_view = 96;

const gchar background[] = "#666666";
const gchar hi_score_text[] = "Hi-score: ";
const gchar user_score_text[] = "Your score: ";

void set_label_number(GtkWidget *label, const gchar *text, gint value)
{
    if (!label)
        return;
    gchar *full = g_strdup_printf("%s%i", text, value);
    mw_set_label_text(label, full);
    g_free(full);
}

// The label keeps the width of its text with the widest ten-digit number,
// so that no score it can show widens it. Measured again only when the
// label's font has changed.
void reserve_score_room(GtkWidget *label, const gchar *text, PangoFontDescription **measured_in,
                        gint *room)
{
    // Measured in the font the label is drawn with, which it has once its
    // style comes from the window's (until then it has the default style).
    gtk_widget_ensure_style(label);
    const PangoFontDescription *font = label->style->font_desc;
    if (*measured_in && font && pango_font_description_equal(font, *measured_in)) {
        gtk_widget_set_size_request(label, *room, -1);
        return;
    }
    gint widest = 0;
    for (gchar digit = '0'; digit <= '9'; digit++) {
        const std::string full = text + std::string(10, digit);
        PangoLayout *layout = gtk_widget_create_pango_layout(label, full.c_str());
        gint w = 0, h = 0;
        pango_layout_get_pixel_size(layout, &w, &h);
        widest = MAX(widest, w);
        g_object_unref(layout);
    }
    gint xpad = 0;
    gtk_misc_get_padding(GTK_MISC(label), &xpad, NULL);
    *room = widest + 2 * xpad;
    gtk_widget_set_size_request(label, *room, -1);
    if (*measured_in)
        pango_font_description_free(*measured_in);
    *measured_in = font ? pango_font_description_copy(font) : NULL;
}

// A new row at the bottom of the preview, its balls side by side in equal
// room and the row centred.
GtkWidget *add_preview_row()
{
    GtkWidget *centre = gtk_alignment_new(0.5, 0.5, 0, 0);
    GtkWidget *row = gtk_hbox_new(TRUE, 0);
    gtk_container_add(GTK_CONTAINER(centre), row);
    gtk_box_pack_start(GTK_BOX(mw.next_balls_box), centre, FALSE, FALSE, 0);
    return row;
}

void forget_score_fonts()
{
    for (PangoFontDescription *font : {mw.hi_score_font, mw.user_score_font})
        if (font)
            pango_font_description_free(font);
    mw.hi_score_font = mw.user_score_font = NULL;
}

// The status row is as tall as the taller of the preview balls and the
// labels, whatever the preview shows now (it may still be empty, or hidden).
void fit_status_row()
{
    if (!mw.status_row)
        return;
    reserve_score_room(mw.hi_score_label, hi_score_text, &mw.hi_score_font, &mw.hi_score_room);
    reserve_score_room(mw.user_score_label, user_score_text, &mw.user_score_font, &mw.user_score_room);
    gint ball_h = 0;
    for (gint i = 0; current_theme && i < current_theme->numballs; i++)
        ball_h = MAX(ball_h, current_theme->balls[i].small.ysize);
    const gint count = gint(preview_images().size());
    const gint columns = mw.preview_columns > 0 ? mw.preview_columns : MAX(count, 1);
    gint height = ball_h * MAX(1, (count + columns - 1) / columns);
    for (GtkWidget *label : {mw.hi_score_label, mw.user_score_label}) {
        GtkRequisition req;
        gtk_widget_size_request(label, &req);
        height = MAX(height, req.height);
    }
    gtk_widget_set_size_request(mw.status_row, -1, height);
}

// The monitor that holds the window; the primary one before it is shown.
gint window_monitor()
{
    GdkScreen *screen = gtk_widget_get_screen(mw.window);
    return mw.window->window ? gdk_screen_get_monitor_at_window(screen, mw.window->window)
                             : gdk_screen_get_primary_monitor(screen);
}

// The part of the screen the window may cover: the work area on the
// monitor, else the monitor.
GdkRectangle usable_area(gint monitor)
{
    return ut_work_area(gtk_widget_get_screen(mw.window), monitor);
}

// What the window manager adds around the window (nothing before it has
// framed the window).
void frame_size(gint *w, gint *h)
{
    GdkRectangle frame;
    ut_frame_rect(mw.window, &frame, w, h);
}

void set_board_row_packing(gboolean grow)
{
    gtk_box_set_child_packing(GTK_BOX(gtk_widget_get_parent(mw.board_row)), mw.board_row, grow, grow,
                              board_padding, GTK_PACK_START);
}

// Moves the board area into a scrolled view; it keeps its own size there.
void use_scroller()
{
    if (mw.scroller)
        return;
    mw.scroller = gtk_scrolled_window_new(NULL, NULL);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(mw.scroller), GTK_POLICY_AUTOMATIC,
                                   GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(mw.scroller), GTK_SHADOW_NONE);
    GtkWidget *viewport = gtk_viewport_new(
        gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(mw.scroller)),
        gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(mw.scroller)));
    gtk_viewport_set_shadow_type(GTK_VIEWPORT(viewport), GTK_SHADOW_NONE);
    GdkColor bg;
    gdk_color_parse(background, &bg);
    gtk_widget_modify_bg(viewport, GTK_STATE_NORMAL, &bg);
    gtk_container_add(GTK_CONTAINER(mw.scroller), viewport);
    // Centred and never stretched, when the window is larger than the board.
    mw.board_box = gtk_alignment_new(0.5, 0.5, 0, 0);
    gtk_container_add(GTK_CONTAINER(viewport), mw.board_box);
    g_object_ref(mw.drawing_area);
    gtk_container_remove(GTK_CONTAINER(mw.board_row), mw.drawing_area);
    gtk_container_add(GTK_CONTAINER(mw.board_box), mw.drawing_area);
    g_object_unref(mw.drawing_area);
    gtk_box_pack_start(GTK_BOX(mw.board_row), mw.scroller, TRUE, TRUE, board_padding);
    set_board_row_packing(TRUE);
    gtk_widget_show_all(mw.scroller);
    gtk_window_set_resizable(GTK_WINDOW(mw.window), TRUE);
}

// Puts the board area back into its row, exactly as the window is built.
void use_plain_board()
{
    if (!mw.scroller)
        return;
    g_object_ref(mw.drawing_area);
    gtk_container_remove(GTK_CONTAINER(mw.board_box), mw.drawing_area);
    gtk_widget_destroy(mw.scroller);
    mw.scroller = mw.board_box = NULL;
    gtk_box_pack_start(GTK_BOX(mw.board_row), mw.drawing_area, TRUE, FALSE, board_padding);
    g_object_unref(mw.drawing_area);
    set_board_row_packing(FALSE);
    gtk_window_set_resizable(GTK_WINDOW(mw.window), FALSE);
    mw.fitted_w = mw.fitted_h = 0;
}

// The width and height a scroll bar takes from the view, spacing included.
void scroll_bar_room(gint *vbar_w, gint *hbar_h)
{
    GtkWidget *probe = mw.scroller ? mw.scroller : gtk_scrolled_window_new(NULL, NULL);
    g_object_ref_sink(probe);
    gint spacing = 0;
    gtk_widget_style_get(probe, "scrollbar-spacing", &spacing, NULL);
    GtkRequisition v, h;
    gtk_widget_size_request(GTK_SCROLLED_WINDOW(probe)->vscrollbar, &v);
    gtk_widget_size_request(GTK_SCROLLED_WINDOW(probe)->hscrollbar, &h);
    *vbar_w = v.width + spacing;
    *hbar_h = h.height + spacing;
    if (probe != mw.scroller)
        gtk_widget_destroy(probe);
    g_object_unref(probe);
}

// Puts the preview balls in rows of columns balls (all in one row for 0),
// each row centred; nothing changes when they are so already.
void layout_preview(gint columns)
{
    const std::vector<GtkWidget *> images = preview_images();
    const gint count = gint(images.size());
    if (columns >= count)
        columns = 0;
    GList *rows = gtk_container_get_children(GTK_CONTAINER(mw.next_balls_box));
    const gint want_rows = columns > 0 ? (count + columns - 1) / columns : 1;
    gboolean same = columns == mw.preview_columns && gint(g_list_length(rows)) == want_rows;
    for (gint i = 0; same && i < count; i++) {
        GtkWidget *row = gtk_widget_get_parent(gtk_widget_get_parent(images[size_t(i)]));
        same = row == g_list_nth_data(rows, guint(columns > 0 ? i / columns : 0));
    }
    g_list_free(rows);
    if (same)
        return;
    for (GtkWidget *img : images) {
        g_object_ref(img);
        gtk_container_remove(GTK_CONTAINER(gtk_widget_get_parent(img)), img);
    }
    rows = gtk_container_get_children(GTK_CONTAINER(mw.next_balls_box));
    for (GList *l = rows; l; l = l->next)
        gtk_widget_destroy(GTK_WIDGET(l->data));
    g_list_free(rows);
    mw.preview_columns = columns;
    GtkWidget *row = NULL;
    for (gint i = 0; i < count; i++) {
        if (!row || (columns > 0 && i % columns == 0))
            row = add_preview_row();
        gtk_box_pack_start(GTK_BOX(row), images[size_t(i)], FALSE, FALSE, 0);
        g_object_unref(images[size_t(i)]);
    }
    if (!row)
        add_preview_row();
    if (GTK_WIDGET_VISIBLE(mw.next_balls_box))
        gtk_widget_show_all(mw.next_balls_box);
}

// The preview in as many rows as it needs so that the status row fits
// avail_w: all balls in one row where they fit (a classic game always).
void fit_preview(gint avail_w)
{
    fit_status_row();
    const std::vector<GtkWidget *> images = preview_images();
    const gint count = gint(images.size());
    gint ball_w = 1;
    for (GtkWidget *img : images) {
        GtkRequisition r;
        gtk_widget_size_request(img, &r);
        ball_w = MAX(ball_w, r.width);
    }
    // The status row without the preview, and with it in one row: the rows
    // share the room of the widest ball.
    GtkRequisition status, preview;
    gtk_widget_size_request(mw.status_row, &status);
    gtk_widget_size_request(mw.next_balls_box, &preview);
    const gint others = status.width - preview.width;
    const gint columns = others + count * ball_w <= avail_w ? 0 : MAX(1, (avail_w - others) / ball_w);
    layout_preview(columns);
    fit_status_row();
}

// Chooses the layout for the board size: the board area in its row when the
// whole window fits the usable area, else the scrolled view, with the window
// as large as the board needs or the area allows.
void fit_to_screen()
{
    if (!mw.window || !mw.status_row)
        return;
    const gint monitor = window_monitor();
    const GdkRectangle area = usable_area(monitor);
    gint frame_w, frame_h;
    frame_size(&frame_w, &frame_h);
    mw.fit_monitor = monitor;
    mw.fit_frame_w = frame_w;
    mw.fit_frame_h = frame_h;
    const gint avail_w = area.width - frame_w, avail_h = area.height - frame_h;
    fit_preview(avail_w);
    GtkRequisition menu, status, time;
    gtk_widget_size_request(mw.menubar, &menu);
    gtk_widget_size_request(mw.status_row, &status);
    gtk_widget_size_request(mw.time_row, &time);
    const gint pad = 2 * board_padding;
    const gint rest_w = MAX(menu.width, MAX(status.width, time.width));
    const gint rest_h = menu.height + status.height + time.height + other_rows * row_spacing + pad;

    gboolean need_h = MAX(rest_w, mw.board_w + pad) > avail_w;
    gboolean need_v = rest_h + mw.board_h > avail_h;
    if (!need_h && !need_v) {
        use_plain_board();
        return;
    }
    // A scroll bar in one direction takes room from the other.
    gint vbar_w, hbar_h;
    scroll_bar_room(&vbar_w, &hbar_h);
    for (gint pass = 0; pass < 2; pass++) {
        need_h = need_h || MAX(rest_w, mw.board_w + pad + (need_v ? vbar_w : 0)) > avail_w;
        need_v = need_v || rest_h + mw.board_h + (need_h ? hbar_h : 0) > avail_h;
    }
    const gint view_w = need_h ? MAX(avail_w - pad, least_view) : mw.board_w + (need_v ? vbar_w : 0);
    const gint view_h = need_v ? MAX(avail_h - rest_h, least_view) : mw.board_h + (need_h ? hbar_h : 0);
    const gint win_w = MAX(rest_w, view_w + pad), win_h = rest_h + view_h;

    use_scroller();
    gtk_widget_set_size_request(mw.scroller, MIN(view_w, least_view), MIN(view_h, least_view));
    // A board of the same size keeps the size the player gave the window.
    if (win_w == mw.fitted_w && win_h == mw.fitted_h)
        return;
    mw.fitted_w = win_w;
    mw.fitted_h = win_h;
    gtk_window_resize(GTK_WINDOW(mw.window), win_w, win_h);
    // Keep it on the area: a larger board must not hang over its edges.
    if (GTK_WIDGET_MAPPED(mw.window)) {
        gint x, y;
        gtk_window_get_position(GTK_WINDOW(mw.window), &x, &y);
        const gint nx = MAX(area.x, MIN(x, area.x + area.width - win_w - frame_w));
        const gint ny = MAX(area.y, MIN(y, area.y + area.height - win_h - frame_h));
        if (nx != x || ny != y)
            gtk_window_move(GTK_WINDOW(mw.window), nx, ny);
    }
}

// Once the window manager has framed the window, its frame counts too, and
// the window may have been placed on another monitor. Without either the
// fit made before the window was shown stands.
gboolean refit_on_map(GtkWidget *, GdkEvent *, gpointer)
{
    gint frame_w, frame_h;
    frame_size(&frame_w, &frame_h);
    if (mw.fit_monitor < 0 || frame_w != mw.fit_frame_w || frame_h != mw.fit_frame_h
        || window_monitor() != mw.fit_monitor)
        fit_to_screen();
    return FALSE;
}

// The window manager may frame a window anew when it becomes resizable or
// no longer is (openbox gives resizable windows a grip at the bottom); the
// window is fitted again to the frame it has now, as after it was mapped.
gboolean refit_on_frame_change(GtkWidget *widget, GdkEventProperty *event, gpointer)
{
    if (event->atom == gdk_atom_intern_static_string("_NET_FRAME_EXTENTS"))
        refit_on_map(widget, NULL, NULL);
    return FALSE;
}

// Scrolls adj so that start..start+length is in view, as little as needed.
void scroll_into_view(GtkAdjustment *adj, gdouble start, gdouble length)
{
    const gdouble page = gtk_adjustment_get_page_size(adj);
    gdouble value = gtk_adjustment_get_value(adj);
    if (start + length > value + page)
        value = start + length - page;
    if (start < value)
        value = start;
    value = CLAMP(value, gtk_adjustment_get_lower(adj), gtk_adjustment_get_upper(adj) - page);
    if (value != gtk_adjustment_get_value(adj))
        gtk_adjustment_set_value(adj, value);
}

// The destroyed window takes its widgets with it; nothing may write into them
// afterwards, and the tick must not outlive its label.
void forget_widgets(GtkWidget *, gpointer)
{
    forget_score_fonts();
    mw = MainWindow();
}

void quit_main_loop(GtkWidget *, gpointer)
{
    if (gtk_main_level() > 0)
        gtk_main_quit();
}

GtkWidget *make_label(const GdkColor &fg, PangoFontDescription *font)
{
    GtkWidget *label = gtk_label_new("");
    gtk_widget_modify_fg(label, GTK_STATE_NORMAL, &fg);
    if (font)
        gtk_widget_modify_font(label, font);
    return label;
}

} // namespace

// Everything in the window is shown, the window itself not.
void mw_create(gint width_px, gint height_px)
{
    GdkColor bg, fg;
    gdk_color_parse(background, &bg);
    gdk_color_parse("white", &fg);

    mw.window = ut_window_new("quorb", ut_main_window_name, "quorb", FALSE, FALSE, FALSE, 0);
    gtk_widget_modify_bg(mw.window, GTK_STATE_NORMAL, &bg);
    g_signal_connect(mw.window, "destroy", G_CALLBACK(quit_main_loop), mw.window);
    g_signal_connect(mw.window, "destroy", G_CALLBACK(forget_widgets), NULL);

    if (GdkPixbuf *icon = ut_pixbuf_new_from_file(QUORB_DATA_DIR "/quorb_16x16.png", NULL)) {
        gtk_window_set_icon(GTK_WINDOW(mw.window), icon);
        g_object_unref(icon);
    }

    GtkWidget *vbox = gtk_vbox_new(FALSE, 5);
    gtk_container_add(GTK_CONTAINER(mw.window), vbox);

    menu_create(mw.window, &mw.menubar);
    menu_set_sensitive_undo(FALSE);
    gtk_box_pack_start(GTK_BOX(vbox), mw.menubar, FALSE, TRUE, 0);

    mw.status_row = gtk_hbox_new(FALSE, 0);
    PangoFontDescription *font = pango_font_description_from_string("sans bold");
    mw.hi_score_label = make_label(fg, font);
    // Each score keeps to its own edge of the room it holds for large numbers.
    gtk_misc_set_alignment(GTK_MISC(mw.hi_score_label), 0.0, 0.5);
    gtk_box_pack_start(GTK_BOX(mw.status_row), mw.hi_score_label, FALSE, FALSE, 5);
    mw.user_score_label = make_label(fg, font);
    gtk_misc_set_alignment(GTK_MISC(mw.user_score_label), 1.0, 0.5);
    gtk_box_pack_end(GTK_BOX(mw.status_row), mw.user_score_label, FALSE, FALSE, 5);
    pango_font_description_free(font);
    gtk_box_pack_start(GTK_BOX(vbox), mw.status_row, FALSE, FALSE, 0);
    mw.next_balls_box = gtk_vbox_new(FALSE, 0);
    mw.next_balls_window = gtk_event_box_new();
    gtk_widget_modify_bg(mw.next_balls_window, GTK_STATE_NORMAL, &bg); // the window's own background
    gtk_container_add(GTK_CONTAINER(mw.next_balls_window), mw.next_balls_box);
    gtk_box_pack_start(GTK_BOX(mw.status_row), mw.next_balls_window, TRUE, FALSE, 0);
    add_preview_row();

    mw.time_row = gtk_hbox_new(FALSE, 0);
    mw.time_label = make_label(fg, NULL);
    gtk_box_pack_start(GTK_BOX(mw.time_row), mw.time_label, TRUE, TRUE, 5);
    gtk_box_pack_start(GTK_BOX(vbox), mw.time_row, FALSE, FALSE, 0);

    mw.board_row = gtk_hbox_new(FALSE, 0);
    gtk_box_pack_start(GTK_BOX(vbox), mw.board_row, FALSE, FALSE, board_padding);
    mw.drawing_area = gtk_drawing_area_new();
    gtk_box_pack_start(GTK_BOX(mw.board_row), mw.drawing_area, TRUE, FALSE, board_padding);
    gtk_widget_set_events(mw.drawing_area, board_events);
    g_signal_connect(mw.window, "map_event", G_CALLBACK(refit_on_map), NULL);
    gtk_widget_add_events(mw.window, GDK_PROPERTY_CHANGE_MASK);
    g_signal_connect(mw.window, "property_notify_event", G_CALLBACK(refit_on_frame_change), NULL);

    mw.board_w = width_px;
    mw.board_h = height_px;
    gtk_widget_set_size_request(mw.drawing_area, width_px, height_px);
    gtk_widget_show_all(vbox);
}

void mw_set_board_size(gint width_px, gint height_px)
{
    if (!mw.drawing_area)
        return;
    mw.board_w = width_px;
    mw.board_h = height_px;
    gtk_widget_set_size_request(mw.drawing_area, width_px, height_px);
    fit_to_screen();
}

void mw_show_board_rect(gint x, gint y, gint w, gint h)
{
    if (!mw.scroller)
        return;
    // The board area lies in the view's box, centred when the view is larger.
    GtkScrolledWindow *sw = GTK_SCROLLED_WINDOW(mw.scroller);
    scroll_into_view(gtk_scrolled_window_get_hadjustment(sw), mw.drawing_area->allocation.x + x, w);
    scroll_into_view(gtk_scrolled_window_get_vadjustment(sw), mw.drawing_area->allocation.y + y, h);
}

GtkWidget *mw_get_board_scroller() { return mw.scroller; }

GtkWidget *mw_get_da() { return mw.drawing_area; }
GtkWidget *mw_get_window() { return mw.window; }
GtkWidget *mw_get_next_balls_box() { return mw.next_balls_box; }
GtkWidget *mw_get_hi_score_label() { return mw.hi_score_label; }
GtkWidget *mw_get_user_score_label() { return mw.user_score_label; }
GtkWidget *mw_get_time_label() { return mw.time_label; }

void mw_small_balls_add(GtkWidget *widget)
{
    if (!mw.next_balls_box)
        return;
    // Into the last row; the next fit to the screen lays the rows out anew.
    GList *rows = gtk_container_get_children(GTK_CONTAINER(mw.next_balls_box));
    GtkWidget *last = rows ? gtk_bin_get_child(GTK_BIN(g_list_last(rows)->data)) : add_preview_row();
    g_list_free(rows);
    gtk_box_pack_start(GTK_BOX(last), widget, FALSE, FALSE, 0);
}

void mw_show_hide_next_balls(gboolean show)
{
    if (!mw.next_balls_box)
        return;
    // Hidden, the preview takes no part in the row's layout, its window neither.
    if (show) {
        gtk_widget_show_all(mw.next_balls_window);
    } else {
        gtk_widget_hide(mw.next_balls_box);
        gtk_widget_hide(mw.next_balls_window);
    }
}

// Setting a label makes GTK lay out and repaint its row even when the text
// stays the same (the tick runs four times a second): set only changes.
void mw_set_label_text(GtkWidget *label, const gchar *text)
{
    if (label && g_strcmp0(gtk_label_get_text(GTK_LABEL(label)), text) != 0)
        gtk_label_set_text(GTK_LABEL(label), text);
}

void mw_set_hi_score(gint score)
{
    game_set_hi_score(score);
    set_label_number(mw.hi_score_label, hi_score_text, score);
}

void mw_set_user_score(gint score)
{
    turn_set_score(score);
    mw_show_scores();
}

void mw_show_scores()
{
    set_label_number(mw.hi_score_label, hi_score_text, game_get_hi_score());
    set_label_number(mw.user_score_label, user_score_text, game_get_score());
}
