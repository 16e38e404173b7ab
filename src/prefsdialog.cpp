/*
 * Builds a GTK window over the stored preferences and carries its choices back into the running
 * game. The window's widgets sit in a heap record that is handed to the button handlers and lives
 * until the window's destroy signal. Apply reads those widgets, switches the theme if another one
 * is selected, then sets the hints flag and time limit and saves everything. OK is Apply followed
 * by destruction, while Cancel only destroys. The delayed preview refresh is kept in a file-wide
 * state instead of the record, so it can still run after the window has gone.
 */
#include "prefsdialog.h"

#include <cstring>

#include "game.h"
#include "gfx.h"
#include "gtkutils.h"
#include "mainwin.h"
#include "prefs.h"
#include "resources.h"
#include "theme.h"

namespace {

// The preview refresh still to come after an Apply (0: none). A second Apply
// before it ran puts it off again instead of queueing another.
struct PrefsDialogState {
    guint redraw_source = 0;
};
PrefsDialogState state;

// Takes ownership of text, so callers pass a newly allocated string and must not use it
// afterwards.
void show_and_free(gchar *text)
{
    ut_simple_message_box(text);
    g_free(text);
}

// The theme name in the selected row, newly allocated; NULL when none is.
gchar *selected_theme(PrefsDialog *d)
{
    GtkTreeModel *model = NULL;
    GtkTreeIter iter;
    GtkTreeSelection *selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(d->theme_view));
    if (!gtk_tree_selection_get_selected(selection, &model, &iter))
        return NULL;
    gchar *name = NULL;
    // The model hands out its own copy of the string, which is why the caller has to free it.
    gtk_tree_model_get(model, &iter, 0, &name, -1);
    return name;
}

// The theme in use stays until the new one has loaded whole and the X
// server can give the board pixmap it needs at the rules in force.
void switch_theme(const gchar *name)
{
    MarlTheme *theme = theme_load_named(name);
    if (!theme) {
        show_and_free(g_strconcat("Failed loading theme \"", name, "\"!\n", NULL));
        return;
    }
    gchar *of_theme = g_strdup_printf("theme \"%s\"", name);
    // The size asked for is cells times cell size: 9 columns with an emptycell.xsize of 40 give a
    // width of 360.
    gchar *refusal = board_pixmap_refusal(rules_get_width() * theme->emptycell.xsize,
                                          rules_get_height() * theme->emptycell.ysize, of_theme);
    g_free(of_theme);
    if (refusal) {
        theme_free(theme);
        // The preference has not been changed yet, so this still names the theme in use.
        show_and_free(g_strdup_printf("%s\nThe game goes on with \"%s\".\n", refusal, pref_get_theme_name()));
        g_free(refusal);
        return;
    }
    pref_set_theme_name(name);
    theme_set_current(theme);
    // A jumping ball goes on from the new theme's first jump image.
    set_jump_phase(0);
    // The preview shows the new theme's balls before the window is fitted
    // to the board: the fit measures them, as at start-up.
    draw_next_balls();
    init_board_area(0, TRUE);
}

} // namespace

void preferences_dialog(GtkAction *, gpointer)
{
    gchar **themes = theme_get_available();
    if (!themes[0]) {
        g_strfreev(themes);
        ut_simple_message_box("No themes available! =(\n");
        return;
    }
    PrefsDialog *d = g_new0(PrefsDialog, 1);
    d->window = ut_window_new("Preferences", "quorb_Preferences", "quorb", TRUE, TRUE, TRUE, 5);
    // However the window is closed, this signal frees d, so no button handler frees it itself.
    g_signal_connect(d->window, "destroy", G_CALLBACK(preferences_destroyed), d);

    GtkWidget *vbox = gtk_vbox_new(FALSE, 0);
    gtk_container_add(GTK_CONTAINER(d->window), vbox);
    GtkWidget *fbox = ut_frame_box_new("Preferences", vbox);

    const gint limit = timer_get_limit();
    d->hints_check = ut_check_button_new("Show colors that will appear on next turn", pref_get_show_hints(), fbox);
    d->limit_check = ut_check_button_new("Enable time limit", limit > 0, fbox);
    // A limit of 120 shows the box ticked and 120 in the field; -1 shows it unticked, with 60 as a
    // starting value in a greyed field.
    d->limit_spin = ut_spin_button_new_start("Time limit (seconds): ", 1, 3600, limit > 0 ? limit : 60, fbox);
    // Return in the field presses OK, the default button.
    gtk_entry_set_activates_default(GTK_ENTRY(d->limit_spin), TRUE);
    g_signal_connect(d->limit_check, "toggled", G_CALLBACK(preferences_limit_toggled), d->limit_spin);
    // The toggled signal comes only with a later change, so the first state is set by hand.
    gtk_widget_set_sensitive(d->limit_spin, limit > 0);

    GtkWidget *scrolled = gtk_scrolled_window_new(NULL, NULL);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_ETCHED_IN);
    gtk_box_pack_start(GTK_BOX(fbox), scrolled, FALSE, FALSE, 5);

    GtkListStore *store = gtk_list_store_new(1, G_TYPE_STRING);
    // Stays 0 when the stored name matches no installed theme; the first row is then selected, and
    // an Apply switches to it.
    guint current = 0;
    bool found = false;
    for (guint i = 0; themes[i]; i++) {
        GtkTreeIter iter;
        gtk_list_store_append(store, &iter);
        gtk_list_store_set(store, &iter, 0, themes[i], -1);
        if (!found && pref_get_theme_name() && strcmp(themes[i], pref_get_theme_name()) == 0) {
            current = i;
            found = true;
        }
    }
    // The store keeps copies of the names, so the array can go now.
    g_strfreev(themes);

    d->theme_view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
    // The view holds the only reference to the store.
    g_object_unref(store);
    gtk_widget_set_size_request(d->theme_view, -1, 150);
    gtk_tree_view_set_rules_hint(GTK_TREE_VIEW(d->theme_view), TRUE);
    gtk_tree_view_set_enable_search(GTK_TREE_VIEW(d->theme_view), TRUE);
    gtk_tree_view_set_search_column(GTK_TREE_VIEW(d->theme_view), 0);
    gtk_tree_selection_set_mode(gtk_tree_view_get_selection(GTK_TREE_VIEW(d->theme_view)), GTK_SELECTION_BROWSE);
    gtk_container_add(GTK_CONTAINER(scrolled), d->theme_view);

    GtkTreeViewColumn *column = gtk_tree_view_column_new_with_attributes(
        "Select Theme", gtk_cell_renderer_text_new(), "text", 0, NULL);
    // Makes the header sort on a click but sorts nothing yet, so row numbers still equal the
    // indexes in themes when current is used below.
    gtk_tree_view_column_set_sort_column_id(column, 0);
    gtk_tree_view_append_column(GTK_TREE_VIEW(d->theme_view), column);

    GStr path_text(g_strdup_printf("%u", current));
    GtkTreePath *path = gtk_tree_path_new_from_string(path_text.get());
    gtk_tree_selection_select_path(gtk_tree_view_get_selection(GTK_TREE_VIEW(d->theme_view)), path);
    gtk_tree_view_set_cursor(GTK_TREE_VIEW(d->theme_view), path, NULL, FALSE);
    gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(d->theme_view), path, NULL, TRUE, 0.0, 0.0);
    gtk_tree_path_free(path);

    GtkWidget *buttons = ut_button_row_new(vbox, 0);
    GtkWidget *ok = ut_button_new_stock("gtk-ok", G_CALLBACK(preferences_ok), d, buttons);
    gtk_widget_grab_default(ok);
    ut_button_new_stock("gtk-cancel", G_CALLBACK(preferences_cancel), d, buttons);
    ut_button_new_stock("gtk-apply", G_CALLBACK(preferences_apply), d, buttons);

    gtk_widget_show_all(d->window);
}

void preferences_apply(GtkWidget *, PrefsDialog *d)
{
    GStr name(selected_theme(d));
    // An unchanged theme is skipped, which spares a reload and a new set-up of the board area.
    // Should the switch fail, the remaining settings are still applied.
    if (name && g_strcmp0(name.get(), pref_get_theme_name()) != 0)
        switch_theme(name.get());

    pref_set_show_hints(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(d->hints_check)));
    mw_show_hide_next_balls(pref_get_show_hints());
    if (state.redraw_source)
        g_source_remove(state.redraw_source);
    // The id is nonzero only while the timeout is pending, so the removal above never meets a
    // source that has already finished.
    state.redraw_source = g_timeout_add(50, preferences_redraw_next, NULL);

    if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(d->limit_check))) {
        timer_start();
        // Takes over text typed but not yet committed: with 60 in force and 90 just typed, the
        // value read next would otherwise still be 60.
        gtk_spin_button_update(GTK_SPIN_BUTTON(d->limit_spin));
        timer_set_limit(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(d->limit_spin)));
    } else {
        // Any limit that is not positive shows as switched off when the window is next opened.
        timer_set_limit(-1);
    }
    // A failed save is only reported; the settings applied above stay in force for this run.
    if (gchar *err = save_preferences())
        show_and_free(err);
}

void preferences_ok(GtkWidget *button, PrefsDialog *d)
{
    // Must come before the destruction, which frees d and the widgets that Apply reads.
    preferences_apply(button, d);
    gtk_widget_destroy(d->window);
}

// Choices already put into force by an earlier Apply are not undone.
void preferences_cancel(GtkWidget *, PrefsDialog *d) { gtk_widget_destroy(d->window); }

void preferences_destroyed(GtkWidget *, PrefsDialog *d) { g_free(d); }

void preferences_limit_toggled(GtkToggleButton *check, GtkWidget *spin)
{
    gtk_widget_set_sensitive(spin, gtk_toggle_button_get_active(check));
}

gboolean preferences_redraw_next(gpointer)
{
    // Returning FALSE makes GLib drop this source, so its id is forgotten here; a later Apply
    // would otherwise try to remove it again.
    state.redraw_source = 0;
    draw_next_balls();
    return FALSE;
}

gboolean preferences_redraw_pending() { return state.redraw_source != 0; }
