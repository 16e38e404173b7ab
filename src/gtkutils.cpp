#include "gtkutils.h"

#include <gdk/gdkkeysyms.h>

GtkWidget *ut_window_new(const gchar *title, const gchar *wmclass_name,
                         const gchar *wmclass_class, gboolean close_on_escape,
                         gboolean modal, gboolean resizable, guint border_width)
{
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_modal(GTK_WINDOW(window), modal);
    gtk_window_set_resizable(GTK_WINDOW(window), resizable);
    gtk_window_set_title(GTK_WINDOW(window), title);
    gtk_window_set_wmclass(GTK_WINDOW(window), wmclass_name, wmclass_class);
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
    if (title)
        gtk_window_set_title(GTK_WINDOW(dialog), title);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

void ut_simple_message_box(const gchar *text)
{
    ut_simple_message_box_with_title(text, NULL);
}
