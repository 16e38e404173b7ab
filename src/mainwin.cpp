#include "mainwin.h"

#include <gdk/gdkkeysyms.h>

#include "game.h"
#include "gfx.h"
#include "gtkutils.h"
#include "mainmenu.h"
#include "quorb_config.h"
#include "scorewriter.h"
#include "theme.h"

namespace {

struct MainWindow {
    GtkWidget *window = NULL;
    GtkWidget *drawing_area = NULL;
    GtkWidget *next_balls_box = NULL;
    GtkWidget *hi_score_label = NULL;
    GtkWidget *user_score_label = NULL;
    GtkWidget *time_label = NULL; // kept for tests only; the tick gets it as data
    guint tick = 0;
};
MainWindow mw;

const gint board_events =
    GDK_EXPOSURE_MASK | GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_KEY_PRESS_MASK;

// Setting a label makes GTK lay out and repaint its row even when the text
// stays the same (the tick runs four times a second): set only changes.
void set_label_text(GtkWidget *label, const gchar *text)
{
    if (label && g_strcmp0(gtk_label_get_text(GTK_LABEL(label)), text) != 0)
        gtk_label_set_text(GTK_LABEL(label), text);
}

void set_label_number(GtkWidget *label, const gchar *format, gint value)
{
    if (!label)
        return;
    gchar *text = g_strdup_printf(format, value);
    set_label_text(label, text);
    g_free(text);
}

// The destroyed window takes its widgets with it; nothing may write into them
// afterwards, and the tick must not outlive its label.
void forget_widgets(GtkWidget *, gpointer)
{
    if (mw.tick)
        g_source_remove(mw.tick);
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

void mw_create(gint width_px, gint height_px)
{
    GdkColor bg, fg;
    gdk_color_parse("#666666", &bg);
    gdk_color_parse("white", &fg);

    mw.window = ut_window_new("quorb", "quorb_Main", "quorb", FALSE, FALSE, FALSE, 0);
    gtk_widget_modify_bg(mw.window, GTK_STATE_NORMAL, &bg);
    g_signal_connect(mw.window, "destroy", G_CALLBACK(quit_main_loop), mw.window);
    g_signal_connect(mw.window, "destroy", G_CALLBACK(forget_widgets), NULL);

    if (GdkPixbuf *icon = ut_pixbuf_new_from_file(QUORB_DATA_DIR "/quorb_16x16.png", NULL)) {
        gtk_window_set_icon(GTK_WINDOW(mw.window), icon);
        g_object_unref(icon);
    }

    GtkWidget *vbox = gtk_vbox_new(FALSE, 5);
    gtk_container_add(GTK_CONTAINER(mw.window), vbox);

    GtkWidget *menubar = NULL;
    menu_create(mw.window, &menubar);
    menu_set_sensitive_undo(FALSE);
    gtk_box_pack_start(GTK_BOX(vbox), menubar, FALSE, TRUE, 0);

    GtkWidget *status_row = gtk_hbox_new(FALSE, 0);
    PangoFontDescription *font = pango_font_description_from_string("sans bold");
    mw.hi_score_label = make_label(fg, font);
    gtk_box_pack_start(GTK_BOX(status_row), mw.hi_score_label, FALSE, FALSE, 5);
    mw.user_score_label = make_label(fg, font);
    gtk_box_pack_end(GTK_BOX(status_row), mw.user_score_label, FALSE, FALSE, 5);
    pango_font_description_free(font);
    gtk_box_pack_start(GTK_BOX(vbox), status_row, FALSE, FALSE, 0);
    mw.next_balls_box = gtk_hbox_new(TRUE, 0);
    gtk_box_pack_start(GTK_BOX(status_row), mw.next_balls_box, TRUE, FALSE, 0);
    // The row is as tall as the preview balls from the start, so the window
    // does not grow when they arrive just after it is shown.
    gint preview_h = 0;
    for (gint i = 0; current_theme && i < current_theme->numballs; i++)
        preview_h = MAX(preview_h, current_theme->balls[i].small.ysize);
    if (preview_h > 0)
        gtk_widget_set_size_request(status_row, -1, preview_h);

    GtkWidget *time_row = gtk_hbox_new(FALSE, 0);
    mw.time_label = make_label(fg, NULL);
    gtk_box_pack_start(GTK_BOX(time_row), mw.time_label, TRUE, TRUE, 5);
    mw.tick = g_timeout_add(250, mw_status_tick, mw.time_label);
    gtk_box_pack_start(GTK_BOX(vbox), time_row, FALSE, FALSE, 0);

    GtkWidget *board_row = gtk_hbox_new(FALSE, 0);
    gtk_box_pack_start(GTK_BOX(vbox), board_row, FALSE, FALSE, 10);
    mw.drawing_area = gtk_drawing_area_new();
    gtk_widget_set_size_request(mw.drawing_area, width_px, height_px);
    gtk_box_pack_start(GTK_BOX(board_row), mw.drawing_area, TRUE, FALSE, 10);
    gtk_widget_set_events(mw.drawing_area, board_events);
    g_signal_connect(mw.drawing_area, "expose_event", G_CALLBACK(expose_board), NULL);
    g_signal_connect(mw.drawing_area, "button_press_event", G_CALLBACK(mw_input_event), NULL);
    g_signal_connect(mw.drawing_area, "motion_notify_event", G_CALLBACK(mw_input_event), NULL);
    g_signal_connect(mw.window, "key_press_event", G_CALLBACK(mw_input_event), NULL);

    gtk_widget_show_all(mw.window);
}

void mw_start_first_game()
{
    mw_create(rules_get_width() * theme_get_width(), rules_get_height() * theme_get_height());
    game_init_game(NULL, NULL);
    new_turn(rules_get_destroy(), TRUE);
    init_board_area(-1, TRUE);
}

GtkWidget *mw_get_da() { return mw.drawing_area; }
GtkWidget *mw_get_window() { return mw.window; }
GtkWidget *mw_get_next_balls_box() { return mw.next_balls_box; }
GtkWidget *mw_get_hi_score_label() { return mw.hi_score_label; }
GtkWidget *mw_get_user_score_label() { return mw.user_score_label; }
GtkWidget *mw_get_time_label() { return mw.time_label; }

void mw_small_balls_add(GtkWidget *widget)
{
    if (mw.next_balls_box)
        gtk_box_pack_start(GTK_BOX(mw.next_balls_box), widget, FALSE, FALSE, 0);
}

void mw_show_hide_next_balls(gboolean show)
{
    if (!mw.next_balls_box)
        return;
    if (show)
        gtk_widget_show_all(mw.next_balls_box);
    else
        gtk_widget_hide(mw.next_balls_box);
}

void mw_set_hi_score(gint score)
{
    game_set_hi_score(score);
    set_label_number(mw.hi_score_label, "Hi-score: %i", score);
}

void mw_set_user_score(gint score)
{
    game_set_score(score);
    if (game_get_hi_score() < score)
        mw_set_hi_score(score);
    set_label_number(mw.user_score_label, "Your score: %i", score);
}

gboolean mw_status_tick(gpointer label)
{
    if (score_writer_died())
        ut_simple_message_box_with_title(
            "Score writer process died unexpectedly. No scores will be writen!\n"
            "Save your game and restart programm.\n",
            "Who Killed Bambi?");
    if (timer_is_running()) {
        if (timer_is_expired())
            new_turn(rules_get_next(), FALSE);
        const gint secs = timer_get_remaining();
        gchar *text = g_strdup_printf("Remaining time: %02d:%02d", secs / 60, secs % 60);
        set_label_text(GTK_WIDGET(label), text);
        g_free(text);
    } else {
        set_label_text(GTK_WIDGET(label), "");
    }
    return TRUE;
}

gboolean mw_input_event(GtkWidget *, GdkEvent *event, gpointer)
{
    if (event->type == GDK_KEY_PRESS) {
        switch (event->key.keyval) {
        case GDK_Left:
        case GDK_KP_Left: move_cursor(CURSOR_LEFT); break;
        case GDK_Right:
        case GDK_KP_Right: move_cursor(CURSOR_RIGHT); break;
        case GDK_Up:
        case GDK_KP_Up: move_cursor(CURSOR_UP); break;
        case GDK_Down:
        case GDK_KP_Down: move_cursor(CURSOR_DOWN); break;
        case GDK_KP_Home: move_cursor(CURSOR_UP_LEFT); break;
        case GDK_KP_End: move_cursor(CURSOR_DOWN_LEFT); break;
        case GDK_KP_Page_Up: move_cursor(CURSOR_UP_RIGHT); break;
        case GDK_KP_Page_Down: move_cursor(CURSOR_DOWN_RIGHT); break;
        case GDK_space:
        case GDK_Return:
        case GDK_KP_Space:
        case GDK_KP_Enter:
            if (!is_actions_locked())
                activate_cell(-1, -1);
            break;
        default: break;
        }
    } else if (event->type == GDK_BUTTON_PRESS && event->button.button == 1 && !is_actions_locked()) {
        // Without a theme there is no cell geometry, and -1 would mean the cursor cell.
        const gint col = theme_x_to_col(gint(event->button.x));
        const gint row = theme_y_to_row(gint(event->button.y));
        if (col >= 0 && row >= 0)
            activate_cell(col, row);
    }
    return FALSE;
}
