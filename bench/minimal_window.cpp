// The yardsticks of quorb's start-up: the least a GTK 2 program does to show
// a window of the given size, either empty or, with --menus, holding what
// any window of its kind holds: a menu bar of three menus, two labels and a
// drawing area that paints itself.
// Usage: minimal_window WIDTH HEIGHT [--menus]
#include <gtk/gtk.h>

#include <cstdlib>
#include <cstring>

namespace {

gboolean paint(GtkWidget *area, GdkEventExpose *event, gpointer)
{
    // A grid of squares, as a board would be: one fill and some lines.
    GdkGC *gc = area->style->dark_gc[GTK_STATE_NORMAL];
    gdk_draw_rectangle(area->window, area->style->mid_gc[GTK_STATE_NORMAL], TRUE, event->area.x, event->area.y,
                       event->area.width, event->area.height);
    for (gint x = 0; x < area->allocation.width; x += 48)
        gdk_draw_line(area->window, gc, x, 0, x, area->allocation.height);
    for (gint y = 0; y < area->allocation.height; y += 48)
        gdk_draw_line(area->window, gc, 0, y, area->allocation.width, y);
    return TRUE;
}

void add_menu(GtkWidget *menubar, const char *title, const char *const items[])
{
    GtkWidget *menu = gtk_menu_new();
    for (int i = 0; items[i]; i++)
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_menu_item_new_with_mnemonic(items[i]));
    GtkWidget *top = gtk_menu_item_new_with_mnemonic(title);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(menubar), top);
}

} // namespace

int main(int argc, char **argv)
{
    gtk_init(&argc, &argv);
    const int width = argc > 2 ? atoi(argv[1]) : 200, height = argc > 2 ? atoi(argv[2]) : 200;
    const bool menus = argc > 3 && strcmp(argv[3], "--menus") == 0;
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "minimal");
    gtk_widget_set_size_request(window, width, height);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    if (menus) {
        GtkWidget *vbox = gtk_vbox_new(FALSE, 5);
        gtk_container_add(GTK_CONTAINER(window), vbox);
        GtkWidget *menubar = gtk_menu_bar_new();
        static const char *const game[] = {"_New", "_Open", "_Save", "_Quit", NULL};
        static const char *const edit[] = {"_Undo", "_Preferences", NULL};
        static const char *const help[] = {"_Rules", "_About", NULL};
        add_menu(menubar, "_Game", game);
        add_menu(menubar, "_Edit", edit);
        add_menu(menubar, "_Help", help);
        gtk_box_pack_start(GTK_BOX(vbox), menubar, FALSE, TRUE, 0);
        GtkWidget *row = gtk_hbox_new(FALSE, 0);
        gtk_box_pack_start(GTK_BOX(row), gtk_label_new("Hi-score: 0"), FALSE, FALSE, 5);
        gtk_box_pack_end(GTK_BOX(row), gtk_label_new("Your score: 0"), FALSE, FALSE, 5);
        gtk_box_pack_start(GTK_BOX(vbox), row, FALSE, FALSE, 0);
        GtkWidget *area = gtk_drawing_area_new();
        g_signal_connect(area, "expose_event", G_CALLBACK(paint), NULL);
        gtk_box_pack_start(GTK_BOX(vbox), area, TRUE, TRUE, 0);
    }
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
