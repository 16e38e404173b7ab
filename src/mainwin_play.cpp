#include "mainwin_play.h"

#include <gdk/gdkkeysyms.h>

#include "game.h"
#include "gfx.h"
#include "gfx_turn.h"
#include "gtkutils.h"
#include "mainwin.h"
#include "scorewriter.h"
#include "theme.h"
#include "turn.h"

namespace {

struct Play {
    guint tick = 0; // the status tick's source, while the window lives
};
Play play;

// The tick must not outlive its label.
void stop_tick(GtkWidget *, gpointer)
{
    if (play.tick)
        g_source_remove(play.tick);
    play = Play();
}

} // namespace

void mw_start_first_game(gint hi_score)
{
    mw_create(rules_get_width() * theme_get_width(), rules_get_height() * theme_get_height());
    GtkWidget *window = mw_get_window(), *da = mw_get_da();
    g_signal_connect(window, "destroy", G_CALLBACK(stop_tick), NULL);
    play.tick = g_timeout_add(250, mw_status_tick, mw_get_time_label());
    g_signal_connect(da, "expose_event", G_CALLBACK(expose_board), NULL);
    g_signal_connect(da, "button_press_event", G_CALLBACK(mw_input_event), NULL);
    g_signal_connect(da, "motion_notify_event", G_CALLBACK(mw_input_event), NULL);
    g_signal_connect(window, "key_press_event", G_CALLBACK(mw_input_event), NULL);
    turn_new_game();
    // The preview, the board and the scores first, then the window: it is
    // shown at the size and with the layout it keeps, so the board is first
    // drawn where it stays and clicks go to the cell under the pointer, and
    // nothing in it changes before the player has seen it once. Building the
    // board area fits the window to the screen.
    init_board_area(PREVIEW_REBUILD, TRUE);
    mw_set_hi_score(hi_score);
    mw_set_user_score(0);
    gtk_widget_show(window);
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
        mw_set_label_text(GTK_WIDGET(label), text);
        g_free(text);
    } else {
        mw_set_label_text(GTK_WIDGET(label), "");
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
                activate_cursor_cell();
            break;
        default: break;
        }
    } else if (event->type == GDK_BUTTON_PRESS && event->button.button == 1 && !is_actions_locked()) {
        // Without a theme there is no cell geometry (-1): activate_cell leaves
        // a cell off the board alone.
        activate_cell(theme_x_to_col(gint(event->button.x)), theme_y_to_row(gint(event->button.y)));
    }
    return FALSE;
}
