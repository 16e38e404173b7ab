#include "about.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "fileio.h"
#include "gtkutils.h"
#include "quorb_config.h"
#include "resources.h"

namespace {

const gchar version[] = "0.44";

const gchar rules_help_text[] =
    "The standard play area of quorb is a 9x9 grid (it can be changed \n"
    "through \"Rules\" option in the game menu).\n"
    "\n"
    "When quorb is first started a number of different color balls \n"
    "are placed in a random manner on the grid. You may move \n"
    "balls on the grid by selecting them and then selecting \n"
    "an empty square on the grid for the ball move to.... balls \n"
    "will only move if they are not blocked by other balls. \n"
    "\n"
    "Each time you move a ball, unless you score some points,\n"
    "new balls appear in a random manner on the grid. If \n"
    "the grid is full then the game is lost. This is inevitable...\n"
    "your goal is to score as high as possible before that happens.\n"
    "\n"
    "Balls are removed from the board by making a row of 5\n"
    "(the default) of the same color in a vertical, horizontal or \n"
    "diagonal direction. The length a line must have can also be  \n"
    "changed through the \"Rules\" option in the game menu.\n"
    "In order to help you decide which ball you to move there is \n"
    "an indicator on top of the grid which shows what colors the \n"
    "next balls that will appear on the grid will be.\n"
    "\n"
    "Good Luck!";

// The program and version, the rights notice, and an empty last line. Made
// to its full length, so no character is ever cut.
gchar *about_text()
{
    return g_strdup_printf("quorb %s\n"
                           "Copyright (C) 2026 the quorb developers\n"
                           "quorb is free software: you may share and change it under the\n"
                           "GNU General Public License, version 2 or any later version.\n"
                           "It comes with no warranty; see the license for the details.\n",
                           version);
}

// How far each further help window opens from the one before it, down the
// screen: enough to show the title of the one below.
const gint help_step = 32;
// Between the main window and a help window beside it.
const gint help_gap = 4;

// The smallest step number that no open help window holds. Each help window
// keeps its number (from 1) as object data.
gint free_help_step()
{
    std::vector<gint> taken;
    GList *tops = gtk_window_list_toplevels();
    for (GList *l = tops; l; l = l->next) {
        GtkWindow *w = GTK_WINDOW(l->data);
        if (!(GTK_OBJECT_FLAGS(w) & GTK_IN_DESTRUCTION) && g_strcmp0(w->wmclass_name, "quorb_Rules") == 0)
            taken.push_back(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(w), "help-step")));
    }
    g_list_free(tops);
    gint step = 1;
    while (std::find(taken.begin(), taken.end(), step) != taken.end())
        step++;
    return step;
}

// The help stays open while the game is played: it goes beside the main
// window where the work area has room (to the right, else to the left,
// else against the side with more room), not kept above the game, and each
// further one a step lower than the last so none hides another.
void place_help(GtkWidget *window)
{
    gtk_window_set_transient_for(GTK_WINDOW(window), NULL);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_NONE);
    const gint step = free_help_step();
    g_object_set_data(G_OBJECT(window), "help-step", GINT_TO_POINTER(step));
    GtkWidget *main = ut_main_window();
    GdkRectangle m;
    gint frame_w, frame_h;
    if (!main || !ut_frame_rect(main, &m, &frame_w, &frame_h))
        return;
    GdkScreen *screen = gtk_widget_get_screen(main);
    const GdkRectangle a = ut_work_area(screen, gdk_screen_get_monitor_at_window(screen, main->window));
    // Framed as the main window is.
    GtkRequisition req;
    gtk_widget_size_request(window, &req);
    const gint w = req.width + frame_w, h = req.height + frame_h;
    const gint right = m.x + m.width + help_gap, left = m.x - help_gap - w;
    gint x;
    if (right + w <= a.x + a.width)
        x = right;
    else if (left >= a.x)
        x = left;
    else
        x = a.x + a.width - (m.x + m.width) >= m.x - a.x ? a.x + a.width - w : a.x;
    // As many steps as fit below the first; beyond them a column further.
    const gint rows = MAX(1, (a.y + a.height - h - m.y) / help_step + 1);
    const gint n = step - 1;
    gint y = m.y + (n % rows) * help_step;
    x += (n / rows) * help_step;
    x = MAX(a.x, MIN(x, a.x + a.width - w));
    y = MAX(a.y, MIN(y, a.y + a.height - h));
    gtk_window_move(GTK_WINDOW(window), x, y);
}

} // namespace

void show_rules_help(GtkAction *, gpointer)
{
    GtkWidget *window = ut_window_new("Rules", "quorb_Rules", "quorb", TRUE, FALSE, FALSE, 5);
    GtkWidget *vbox = gtk_vbox_new(FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window), vbox);
    GtkWidget *frame = gtk_frame_new("Rules");
    gtk_box_pack_start(GTK_BOX(vbox), frame, TRUE, TRUE, 3);
    GtkWidget *hbox = gtk_hbox_new(FALSE, 0);
    gtk_container_set_border_width(GTK_CONTAINER(hbox), 10);
    gtk_container_add(GTK_CONTAINER(frame), hbox);
    gtk_box_pack_start(GTK_BOX(hbox), gtk_label_new(rules_help_text), TRUE, TRUE, 5);

    gtk_box_pack_start(GTK_BOX(vbox), gtk_hseparator_new(), FALSE, FALSE, 5);
    GtkWidget *buttons = gtk_hbox_new(FALSE, 0);
    gtk_box_pack_start(GTK_BOX(vbox), buttons, TRUE, TRUE, 2);
    GtkWidget *close = ut_button_new_stock_swap("gtk-close", G_CALLBACK(gtk_widget_destroy), window, buttons);
    gtk_widget_grab_default(close);
    gtk_widget_show_all(gtk_bin_get_child(GTK_BIN(window)));
    place_help(window);
    // Not transient for the main window, the help would not take its icon.
    if (GtkWidget *main = ut_main_window()) {
        GList *icons = gtk_window_get_icon_list(GTK_WINDOW(main));
        gtk_window_set_icon_list(GTK_WINDOW(window), icons);
        g_list_free(icons);
    }
    gtk_widget_show(window);
}

void show_about(GtkAction *, gpointer)
{
    GtkWidget *window = ut_window_new("About", "quorb_About", "quorb", TRUE, TRUE, FALSE, 5);
    GtkWidget *vbox = gtk_vbox_new(FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window), vbox);
    GtkWidget *hbox = gtk_hbox_new(FALSE, 0);
    gtk_box_pack_start(GTK_BOX(vbox), hbox, TRUE, TRUE, 0);
    // A missing logo shows the toolkit's broken-image icon; that is all.
    gtk_box_pack_start(GTK_BOX(hbox), gtk_image_new_from_file(QUORB_DATA_DIR "/quorb-logo.png"), TRUE, TRUE, 4);
    GStr text(about_text());
    gtk_box_pack_start(GTK_BOX(hbox), gtk_label_new(text.get()), TRUE, TRUE, 2);

    GtkWidget *buttons = ut_button_row_new(vbox, 2);
    GtkWidget *close = ut_button_new_stock_swap("gtk-close", G_CALLBACK(gtk_widget_destroy), window, buttons);
    ut_button_new("Show license", G_CALLBACK(show_license), NULL, buttons);
    gtk_widget_grab_default(close);
    gtk_widget_show_all(window);
}

void show_license(GtkWidget *, gpointer) { show_license_from(QUORB_DATA_DIR "/COPYING"); }

void show_license_from(const gchar *path)
{
    struct stat st;
    if (stat(path, &st) != 0) {
        ut_simple_message_box("Can't stat license file");
        return;
    }
    // A licence is a few tens of kilobytes; anything far larger is not one.
    std::string text;
    // The size is only a first guess (a pipe has none); the reading is bounded too.
    const int fd = !S_ISDIR(st.st_mode) && gsize(st.st_size) <= about_license_max_size
                       ? open(path, O_RDONLY | O_CLOEXEC)
                       : -1;
    // What came before a failed read is shown, as much as there is.
    const gboolean read_ok = fd != -1 && read_bounded(fd, about_license_max_size, &text);
    if (fd != -1)
        close(fd);
    if (!read_ok) {
        ut_simple_message_box("Can't open license file");
        return;
    }
    // The text view takes only valid UTF-8; damaged bytes show as the
    // replacement character, the rest of the text as it is.
    GStr shown(g_utf8_make_valid(text.data(), gssize(text.size())));

    GtkWidget *window = ut_window_new("GNU Public License", "quorb_License", "quorb", TRUE, TRUE, TRUE, 5);
    GtkWidget *vbox = gtk_vbox_new(FALSE, 0);
    gtk_container_set_border_width(GTK_CONTAINER(vbox), 5);
    gtk_container_add(GTK_CONTAINER(window), vbox);
    GtkWidget *hbox = gtk_hbox_new(FALSE, 0);
    gtk_box_pack_start(GTK_BOX(vbox), hbox, TRUE, TRUE, 0);
    GtkWidget *scrolled = gtk_scrolled_window_new(NULL, NULL);
    gtk_widget_set_size_request(scrolled, -1, 250);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_ETCHED_IN);
    gtk_box_pack_start(GTK_BOX(hbox), scrolled, TRUE, TRUE, 0);

    GtkWidget *view = gtk_text_view_new();
    gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
    gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(view), FALSE);
    GtkTextBuffer *buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    gtk_text_buffer_insert_at_cursor(buffer, shown.get(), -1);
    GtkTextIter start;
    gtk_text_buffer_get_start_iter(buffer, &start);
    gtk_text_buffer_place_cursor(buffer, &start);
    gtk_container_add(GTK_CONTAINER(scrolled), view);

    gtk_box_pack_start(GTK_BOX(vbox), gtk_hseparator_new(), FALSE, FALSE, 5);
    GtkWidget *buttons = gtk_hbox_new(TRUE, 0);
    gtk_box_pack_start(GTK_BOX(vbox), buttons, FALSE, TRUE, 0);
    GtkWidget *close = ut_button_new_stock_swap("gtk-close", G_CALLBACK(gtk_widget_destroy), window, buttons);
    gtk_widget_grab_default(close);
    gtk_widget_grab_focus(close);
    gtk_widget_show_all(window);
}
