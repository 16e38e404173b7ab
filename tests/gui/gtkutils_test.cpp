#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include "gtkutils.h"
#include "gui_support.h"

namespace {

TEST(GtkUtilsTest, MessageTextIsShownLiterally)
{
    DialogCloser closer;
    ut_simple_message_box("Failed loading theme \"%s%d%n\"!\n");
    ut_simple_message_box_with_title("Score writer gone", "Who Killed Bambi?");
    ASSERT_EQ(closer.texts().size(), 2u);
    EXPECT_EQ(closer.texts()[0], "Failed loading theme \"%s%d%n\"!\n");
    EXPECT_EQ(closer.titles()[1], "Who Killed Bambi?");
}

gboolean send_key(GtkWidget *window, guint keyval)
{
    GdkEventKey event = {};
    event.type = GDK_KEY_PRESS;
    event.window = window->window;
    event.keyval = keyval;
    gboolean handled = FALSE;
    g_signal_emit_by_name(window, "key_press_event", &event, &handled);
    return handled;
}

TEST(GtkUtilsTest, EscapeClosesOnlyWindowsThatAskForIt)
{
    GtkWidget *closing = ut_window_new("Rules", "quorb_Rules", "quorb", TRUE, FALSE, FALSE, 5);
    GtkWidget *staying = ut_window_new("quorb", "quorb_Main", "quorb", FALSE, FALSE, FALSE, 0);
    gtk_widget_show_all(closing);
    gtk_widget_show_all(staying);
    pump_events();
    EXPECT_EQ(GTK_WINDOW(closing)->wmclass_name, std::string("quorb_Rules"));
    EXPECT_EQ(GTK_WINDOW(closing)->wmclass_class, std::string("quorb"));
    EXPECT_EQ(gtk_container_get_border_width(GTK_CONTAINER(closing)), 5u);
    EXPECT_FALSE(gtk_window_get_resizable(GTK_WINDOW(closing)));

    gboolean destroyed = FALSE;
    g_signal_connect(closing, "destroy", G_CALLBACK(+[](GtkWidget *, gpointer flag) {
                         *static_cast<gboolean *>(flag) = TRUE;
                     }), &destroyed);
    EXPECT_FALSE(send_key(closing, GDK_a));
    EXPECT_FALSE(destroyed);
    EXPECT_TRUE(send_key(closing, GDK_Escape));
    EXPECT_TRUE(destroyed);

    EXPECT_FALSE(send_key(staying, GDK_Escape));
    EXPECT_TRUE(GTK_WIDGET_VISIBLE(staying));
    gtk_widget_destroy(staying);
}

TEST(GtkUtilsTest, ButtonsAndSpinButtons)
{
    GtkWidget *window = ut_window_new("t", "quorb_Test", "quorb", TRUE, TRUE, TRUE, 5);
    GtkWidget *box = gtk_vbox_new(FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);

    // The swapped form hands its data to the handler: the window, not the button.
    GtkWidget *close = ut_button_new_stock_swap("gtk-close", G_CALLBACK(gtk_widget_destroy),
                                                window, box);
    EXPECT_TRUE(GTK_WIDGET_CAN_DEFAULT(close));
    GtkWidget *end = ut_spin_button_new("Board width", 4, 99, 9, box);
    GtkWidget *start = ut_spin_button_new_start("Time limit (seconds): ", 4, 99, 9, box);
    for (GtkWidget *spin : {end, start}) {
        GtkAdjustment *adj = gtk_spin_button_get_adjustment(GTK_SPIN_BUTTON(spin));
        EXPECT_EQ(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(spin)), 9);
        EXPECT_EQ(adj->lower, 4);
        EXPECT_EQ(adj->upper, 99);
        EXPECT_EQ(adj->step_increment, 1);
        EXPECT_TRUE(gtk_spin_button_get_numeric(GTK_SPIN_BUTTON(spin)));
    }
    auto pack_type = [](GtkWidget *w) {
        GtkPackType type;
        gtk_box_query_child_packing(GTK_BOX(gtk_widget_get_parent(w)), w, NULL, NULL, NULL, &type);
        return type;
    };
    EXPECT_EQ(pack_type(end), GTK_PACK_END);
    EXPECT_EQ(pack_type(start), GTK_PACK_START);
    GtkWidget *check = ut_check_button_new("Enable time limit", TRUE, box);
    EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(check)));

    gtk_widget_show_all(window);
    gboolean destroyed = FALSE;
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget *, gpointer flag) {
                         *static_cast<gboolean *>(flag) = TRUE;
                     }), &destroyed);
    gtk_button_clicked(GTK_BUTTON(close));
    EXPECT_TRUE(destroyed);
}

} // namespace
