// The yardstick of quorb's start-up: the least a GTK 2 program does to show
// a window, here an empty one of the given size.
// Usage: minimal_window WIDTH HEIGHT
#include <gtk/gtk.h>

#include <cstdlib>

int main(int argc, char **argv)
{
    gtk_init(&argc, &argv);
    const int width = argc > 2 ? atoi(argv[1]) : 200, height = argc > 2 ? atoi(argv[2]) : 200;
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "minimal");
    gtk_widget_set_size_request(window, width, height);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
