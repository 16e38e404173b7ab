#include "rulesdialog.h"

#include <initializer_list>

#include "game.h"
#include "gfx_turn.h"
#include "gtkutils.h"
#include "prefs.h"
#include "theme.h"

namespace {

// The window's spin buttons; they point into the open window only.
struct _marl_rules_dialog {
    GtkWidget *xrange = NULL;
    GtkWidget *yrange = NULL;
    GtkWidget *crange = NULL;
    GtkWidget *nrange = NULL;
    GtkWidget *drange = NULL;
};
_marl_rules_dialog _rd;

gint spin_value(GtkWidget *spin) { return gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(spin)); }

void set_spin(GtkWidget *spin, gint value) { gtk_spin_button_set_value(GTK_SPIN_BUTTON(spin), value); }

GtkWidget *rules_spin(const gchar *label, gint lowest, gint highest, gint value, GtkWidget *box)
{
    GtkWidget *spin = ut_spin_button_new(label, lowest, highest, value, box);
    // Return in a field presses OK, the default button.
    gtk_entry_set_activates_default(GTK_ENTRY(spin), TRUE);
    return spin;
}

} // namespace

void rules_dialog()
{
    GtkWidget *window = ut_window_new("Game rules", "quorb_Rules", "quorb", TRUE, TRUE, TRUE, 5);
    GtkWidget *vbox = gtk_vbox_new(FALSE, 5);
    gtk_container_add(GTK_CONTAINER(window), vbox);

    GtkWidget *fbox = ut_frame_box_new("Game rules", vbox);

    // The same bounds as every other place that limits the rules; colours go
    // no higher than the theme in use offers.
    const MarlGameRules lo = rules_get_lowest();
    const MarlGameRules hi = rules_limit(rules_get_highest(), marl_theme_get_balls_num());
    _rd.xrange = rules_spin("Board width", lo.width, hi.width, rules_get_width(), fbox);
    _rd.yrange = rules_spin("Board height", lo.height, hi.height, rules_get_height(), fbox);
    _rd.crange = rules_spin("Number of different objects", lo.colors, hi.colors, rules_get_colors(), fbox);
    _rd.nrange = rules_spin("Number of 'next' objects", lo.next, hi.next, rules_get_next(), fbox);
    _rd.drange = rules_spin("How many balls at line eliminate it", lo.destroy, hi.destroy,
                            rules_get_destroy(), fbox);

    ut_button_new("Classic rules", G_CALLBACK(rules_classic), NULL, vbox);
    GtkWidget *buttons = ut_button_row_new(vbox, 0);
    GtkWidget *ok = ut_button_new_stock("gtk-ok", G_CALLBACK(rules_ok), window, buttons);
    ut_button_new_stock_swap("gtk-cancel", G_CALLBACK(gtk_widget_destroy), window, buttons);

    gtk_widget_grab_default(ok);
    gtk_widget_show_all(window);
}

void rules_classic(GtkWidget *, gpointer)
{
    set_spin(_rd.xrange, rules_get_classic_width());
    set_spin(_rd.yrange, rules_get_classic_height());
    set_spin(_rd.crange, rules_get_classic_colors());
    set_spin(_rd.nrange, rules_get_classic_next());
    set_spin(_rd.drange, rules_get_classic_destroy());
}

void rules_ok(GtkWidget *, gpointer data)
{
    // Text typed but not yet taken by a spin button counts too.
    for (GtkWidget *spin : {_rd.xrange, _rd.yrange, _rd.crange, _rd.nrange, _rd.drange})
        gtk_spin_button_update(GTK_SPIN_BUTTON(spin));
    const MarlGameRules rules = {spin_value(_rd.xrange), spin_value(_rd.yrange), spin_value(_rd.crange),
                                 spin_value(_rd.nrange), spin_value(_rd.drange)};
    // Where the X server has no room for the new board, the rules and the
    // game stay as they are, the window stays open for other rules, and the
    // rc file is not written.
    if (gchar *refusal = reinit_board_for(rules, NULL, NULL, 0)) {
        gchar *text = g_strconcat(refusal, "\nThe rules stay as they were.\n", NULL);
        ut_simple_message_box(text);
        g_free(text);
        g_free(refusal);
        return;
    }
    if (data)
        gtk_widget_destroy(GTK_WIDGET(data));
    if (gchar *err = save_preferences()) {
        ut_simple_message_box(err);
        g_free(err);
    }
}
