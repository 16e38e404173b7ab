#include "prefsdialog.h"

#include <cstdio>
#include <cstring>

#include "game.h"
#include "gfx.h"
#include "gfx_xmemory.h"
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

// The rows the theme list shows at least, whatever the font.
constexpr gint theme_rows_shown = 4;

// Gives the theme list room for its header and theme_rows_shown rows in the
// font it has now (also "style-set", when the font changes).
void fit_theme_list(GtkWidget *view, GtkStyle *, gpointer)
{
    GtkTreeView *tv = GTK_TREE_VIEW(view);
    GtkTreeViewColumn *column = gtk_tree_view_get_column(tv, 0);
    GtkTreeModel *model = gtk_tree_view_get_model(tv);
    GtkTreeIter iter;
    if (!column || !model || !gtk_tree_model_get_iter_first(model, &iter))
        return;
    // A row is as tall as its text, or the expander, and the separator
    // between rows, as the tree view itself measures it.
    gtk_tree_view_column_cell_set_cell_data(column, model, &iter, FALSE, FALSE);
    gint cell_h = 0, separator = 0, expander = 0;
    gtk_tree_view_column_cell_get_size(column, NULL, NULL, NULL, NULL, &cell_h);
    gtk_widget_style_get(view, "vertical-separator", &separator, "expander-size", &expander, NULL);
    const gint row_h = MAX(cell_h + separator, expander + 4);
    GtkRequisition header = {0, 0};
    if (column->button)
        gtk_widget_size_request(column->button, &header);
    gtk_widget_set_size_request(view, -1, MAX(150, header.height + theme_rows_shown * row_h));
}

// Selects the row of the theme named name, puts the cursor on it and
// scrolls it to the top of the list's view; the first row when no row has
// that name.
void select_theme_row(GtkWidget *view, const gchar *name)
{
    GtkTreeModel *model = gtk_tree_view_get_model(GTK_TREE_VIEW(view));
    GtkTreeIter iter;
    GtkTreePath *path = NULL;
    for (gboolean ok = gtk_tree_model_get_iter_first(model, &iter); ok && !path;
         ok = gtk_tree_model_iter_next(model, &iter)) {
        gchar *row = NULL;
        gtk_tree_model_get(model, &iter, 0, &row, -1);
        if (name && g_strcmp0(row, name) == 0)
            path = gtk_tree_model_get_path(model, &iter);
        g_free(row);
    }
    if (!path)
        path = gtk_tree_path_new_first();
    gtk_tree_selection_select_path(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)), path);
    gtk_tree_view_set_cursor(GTK_TREE_VIEW(view), path, NULL, FALSE);
    gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(view), path, NULL, TRUE, 0.0, 0.0);
    gtk_tree_path_free(path);
}

// The board and the preview drawn anew with the current theme.
void show_theme()
{
    // A jumping ball goes on from the new theme's first jump image.
    set_jump_phase(0);
    // The preview shows the new theme's balls before the window is fitted
    // to the board: the fit measures them, as at start-up.
    draw_next_balls();
    init_board_area(PREVIEW_KEEP, TRUE);
}

// The theme in use stays until the new one has loaded whole and the X
// server has given the board pixmap and the window it needs at the rules in
// force; only then does the name change (and with it what the rc file gets).
void switch_theme(const gchar *name)
{
    MarlTheme *theme = theme_load_named(name);
    if (!theme) {
        show_and_free(g_strconcat("Failed loading theme \"", name, "\"!\n", NULL));
        return;
    }
    gchar *of_theme = g_strdup_printf("theme \"%s\"", name);
    const gint w_px = rules_get_width() * theme->emptycell.xsize, h_px = rules_get_height() * theme->emptycell.ysize;
    gchar *refusal = board_pixmap_refusal(w_px, h_px, of_theme);
    if (!refusal) {
        gfx_x_change_begin();
        MarlTheme *before = theme_swap_current(theme);
        show_theme();
        if (gfx_x_change_held()) {
            theme_free(before);
            pref_set_theme_name(name);
        } else {
            // The server had the board pixmap but not the rest of the new
            // window: the theme before comes back, board and window with it.
            refusal = board_memory_refusal(w_px, h_px, of_theme);
            gfx_x_change_begin();
            theme = theme_swap_current(before);
            show_theme();
            if (!gfx_x_change_held())
                fprintf(stderr, "quorb: the X server had no memory for the board put back either\n");
        }
    }
    g_free(of_theme);
    if (refusal) {
        theme_free(theme);
        show_and_free(g_strdup_printf("%s\nThe game goes on with \"%s\".\n", refusal, pref_get_theme_name()));
        g_free(refusal);
    }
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
    g_signal_connect(d->window, "destroy", G_CALLBACK(preferences_destroyed), d);

    GtkWidget *vbox = gtk_vbox_new(FALSE, 0);
    gtk_container_add(GTK_CONTAINER(d->window), vbox);
    GtkWidget *fbox = ut_frame_box_new("Preferences", vbox);

    const gint limit = timer_get_limit();
    d->hints_check = ut_check_button_new("Show colors that will appear on next turn", pref_get_show_hints(), fbox);
    d->limit_check = ut_check_button_new("Enable time limit", limit > 0, fbox);
    d->limit_spin = ut_spin_button_new_start("Time limit (seconds): ", 1, 3600, limit > 0 ? limit : 60, fbox);
    // Return in the field presses OK, the default button.
    gtk_entry_set_activates_default(GTK_ENTRY(d->limit_spin), TRUE);
    g_signal_connect(d->limit_check, "toggled", G_CALLBACK(preferences_limit_toggled), d->limit_spin);
    gtk_widget_set_sensitive(d->limit_spin, limit > 0);

    GtkWidget *scrolled = gtk_scrolled_window_new(NULL, NULL);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_ETCHED_IN);
    gtk_box_pack_start(GTK_BOX(fbox), scrolled, FALSE, FALSE, 5);

    GtkListStore *store = gtk_list_store_new(1, G_TYPE_STRING);
    for (guint i = 0; themes[i]; i++) {
        GtkTreeIter iter;
        gtk_list_store_append(store, &iter);
        gtk_list_store_set(store, &iter, 0, themes[i], -1);
    }
    g_strfreev(themes);

    d->theme_view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
    // The view holds the only reference to the store.
    g_object_unref(store);
    gtk_tree_view_set_rules_hint(GTK_TREE_VIEW(d->theme_view), TRUE);
    gtk_tree_view_set_enable_search(GTK_TREE_VIEW(d->theme_view), TRUE);
    gtk_tree_view_set_search_column(GTK_TREE_VIEW(d->theme_view), 0);
    gtk_tree_selection_set_mode(gtk_tree_view_get_selection(GTK_TREE_VIEW(d->theme_view)), GTK_SELECTION_BROWSE);
    gtk_container_add(GTK_CONTAINER(scrolled), d->theme_view);

    GtkTreeViewColumn *column = gtk_tree_view_column_new_with_attributes(
        "Select Theme", gtk_cell_renderer_text_new(), "text", 0, NULL);
    gtk_tree_view_column_set_sort_column_id(column, 0);
    gtk_tree_view_append_column(GTK_TREE_VIEW(d->theme_view), column);
    // 150 pixels hold four rows in GTK's usual font only.
    gtk_widget_ensure_style(d->theme_view);
    fit_theme_list(d->theme_view, NULL, NULL);
    g_signal_connect(d->theme_view, "style-set", G_CALLBACK(fit_theme_list), NULL);
    select_theme_row(d->theme_view, pref_get_theme_name());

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
    if (name && g_strcmp0(name.get(), pref_get_theme_name()) != 0) {
        switch_theme(name.get());
        // A theme refused leaves the list showing the one in force.
        if (g_strcmp0(name.get(), pref_get_theme_name()) != 0)
            select_theme_row(d->theme_view, pref_get_theme_name());
    }

    pref_set_show_hints(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(d->hints_check)));
    mw_show_hide_next_balls(pref_get_show_hints());
    if (state.redraw_source)
        g_source_remove(state.redraw_source);
    state.redraw_source = g_timeout_add(50, preferences_redraw_next, NULL);

    if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(d->limit_check))) {
        timer_start();
        gtk_spin_button_update(GTK_SPIN_BUTTON(d->limit_spin));
        timer_set_limit(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(d->limit_spin)));
    } else {
        timer_set_limit(-1);
    }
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
