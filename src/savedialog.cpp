/*
 * Shows one window for both saving and loading: a date-sorted list of saves with buttons to save
 * or load, delete and cancel. save_load_window fills the list store, connects the handlers and
 * then selects a first row, so the selection handler records that row's path in the shared dlg
 * record. The save and load handlers read the selection again before they act, while deletion
 * works on the list directly and leaves the window open. The window itself carries two data
 * entries, "saving" and "view", through which the handlers learn the mode and find the list.
 */
#include "savedialog.h"

#include <errno.h>
#include <glib/gstdio.h>

#include <cstring>

#include "game.h"
#include "gfx_turn.h"
#include "gtkutils.h"
#include "resources.h"
#include "savegame.h"
#include "theme.h"

namespace {

// The list's columns.
enum { COL_DATE, COL_PATH, COL_SCORE };

// A label is "dd.mm.yyyy hh:mm:ss (score)".
constexpr gsize kDateLen = 19;
// The date fills positions 0 to 18, a space and the opening bracket take 19 and 20, so the score's
// first digit is at 21.
constexpr gsize kScoreAt = 21;

using GInts = std::unique_ptr<gint, GFree>;

// There is one record for the whole program, not one per window, so it outlives a closed window
// and has to be cleared when the next one opens.
struct SaveDialog {
    // The save whose row was selected last; NULL for the "Empty" row.
    gchar *selected_save_path = NULL;
};
SaveDialog dlg;

// Takes ownership of path, which must come from GLib's allocator or be NULL. Never pass the stored
// pointer itself: it is freed before the new one is kept.
void set_selected_path(gchar *path)
{
    g_free(dlg.selected_save_path);
    dlg.selected_save_path = path;
}

// Takes the path of the row the window's list shows selected now (NULL
// for none or for the "Empty" row), so that what a button acts on is what
// the player sees; a window without a list keeps the remembered path.
void sync_selected_path(gpointer window)
{
    // save_load_window stores the list under "view"; a NULL window or a missing entry leaves the
    // remembered path alone.
    GtkWidget *view = window ? GTK_WIDGET(g_object_get_data(G_OBJECT(window), "view")) : NULL;
    if (view)
        save_selection_changed(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)), NULL);
}

// Takes over text, so a freshly built message can be passed straight in.
void show_and_free(gchar *text)
{
    ut_simple_message_box(text);
    g_free(text);
}

// Activating a row, as by a double click, does the same as the window's main button. The handlers
// ignore their widget argument, hence the NULL.
void on_row_activated(GtkTreeView *, GtkTreePath *, GtkTreeViewColumn *, gpointer window)
{
    if (g_object_get_data(G_OBJECT(window), "saving"))
        save_current_game(NULL, window);
    else
        load_selected_game(NULL, window);
}

// The character at position i of text, or NUL beyond its end.
gchar char_at(const gchar *text, gsize len, gsize i) { return i < len ? text[i] : '\0'; }

void fill_list(GtkListStore *store, const MarlSavedGame *list, gint count, gboolean saving)
{
    GtkTreeIter iter;
    for (gint i = 0; i < count; i++) {
        const gsize len = strlen(list[i].label);
        GStr date(g_strndup(list[i].label, kDateLen));
        // The last character, the closing bracket, is left out: with "(150)" the label has 25
        // characters and 25 - 21 - 1 = 3 are copied. The length test comes first because the
        // unsigned subtraction would wrap on a short label.
        GStr score(len > kScoreAt ? g_strndup(list[i].label + kScoreAt, len - kScoreAt - 1) : g_strdup(""));
        gtk_list_store_append(store, &iter);
        gtk_list_store_set(store, &iter, COL_DATE, date.get(), COL_PATH, list[i].path, COL_SCORE,
                           score.get(), -1);
    }
    if (saving) {
        // This row gets no COL_PATH value, and that NULL is what marks it as the "Empty" row
        // everywhere else; the text in the date column is only for display.
        gtk_list_store_append(store, &iter);
        gtk_list_store_set(store, &iter, COL_DATE, "Empty", -1);
    }
}

// The first row without a path (the "Empty" row), or FALSE.
gboolean find_empty_row(GtkTreeModel *model, GtkTreeIter *iter)
{
    for (gboolean ok = gtk_tree_model_get_iter_first(model, iter); ok; ok = gtk_tree_model_iter_next(model, iter)) {
        gchar *path = NULL;
        gtk_tree_model_get(model, iter, COL_PATH, &path, -1);
        g_free(path);
        // The string is already freed; only whether the pointer was NULL matters here.
        if (!path)
            return TRUE;
    }
    return FALSE;
}

// Setting the cursor also selects the row, which fires "changed" and so updates the remembered
// path once that signal is connected.
void select_row(GtkTreeView *view, GtkTreeIter *iter)
{
    GtkTreePath *path = gtk_tree_model_get_path(gtk_tree_view_get_model(view), iter);
    gtk_tree_view_set_cursor(view, path, NULL, FALSE);
    gtk_tree_view_scroll_to_cell(view, path, NULL, TRUE, 0.0, 0.0);
    gtk_tree_path_free(path);
}

} // namespace

// Orders two rows by date for the list store, returning a negative, zero or positive result. The
// strings read from the model are copies, so the GStr handles free them on every return.
gint compare_save_dates(GtkTreeModel *model, GtkTreeIter *a, GtkTreeIter *b, gpointer)
{
    gchar *ta = NULL, *tb = NULL, *pa = NULL, *pb = NULL;
    gtk_tree_model_get(model, a, COL_DATE, &ta, COL_PATH, &pa, -1);
    gtk_tree_model_get(model, b, COL_DATE, &tb, COL_PATH, &pb, -1);
    GStr date_a(ta), date_b(tb), path_a(pa), path_b(pb);
    if (ta && tb && (!pa) != (!pb)) {
        // The "Empty" row stays first: the list reverses the result for
        // descending order, so it is reversed here beforehand.
        gint col;
        GtkSortType order = GTK_SORT_ASCENDING;
        gtk_tree_sortable_get_sort_column_id(GTK_TREE_SORTABLE(model), &col, &order);
        // If a is the "Empty" row this is -1. In descending order 1 is returned instead, which the
        // list turns back into -1.
        const gint result = !pa ? -1 : 1;
        return order == GTK_SORT_DESCENDING ? -result : result;
    }
    // A row that has no date text yet counts as equal to the other one.
    if (!ta || !tb)
        return 0;
    // Year, month, day, hour, minute, second of "dd.mm.yyyy hh:mm:ss".
    static const gsize positions[] = {6, 7, 8, 9, 3, 4, 0, 1, 11, 12, 14, 15, 17, 18};
    const gsize la = strlen(ta), lb = strlen(tb);
    for (gsize p : positions) {
        const guchar ca = guchar(char_at(ta, la, p)), cb = guchar(char_at(tb, lb, p));
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return 0;
}

void save_selection_changed(GtkTreeSelection *selection, gpointer)
{
    // The path follows the row that is selected, and goes with it: a
    // deleted or unselected row leaves nothing to act on.
    GtkTreeModel *model;
    GtkTreeIter iter;
    gchar *path = NULL;
    if (gtk_tree_selection_get_selected(selection, &model, &iter))
        gtk_tree_model_get(model, &iter, COL_PATH, &path, -1);
    // The model handed out a copy of the path, which the record now owns. For the "Empty" row, or
    // with no selection, it is still NULL.
    set_selected_path(path);
}

void save_load_window(gboolean saving)
{
    // Drops a path left over from an earlier window, which could otherwise be taken for a choice
    // made in this one.
    set_selected_path(NULL);
    MarlSavedGame *list = NULL;
    gint count = saved_games_list(&list);
    if (!saving && count == 0) {
        saved_games_list_free(list, count);
        ut_simple_message_box("No saved games found.\n");
        return;
    }
    // A directory that cannot be listed gives a window without saves.
    if (count < 0) {
        list = NULL;
        // A zero count makes fill_list add no saves; when saving, the "Empty" row is still there,
        // so a new save can be tried.
        count = 0;
    }

    GtkWidget *window = saving ? ut_window_new("Save game", "quorb_Save", "quorb", TRUE, TRUE, TRUE, 5)
                               : ut_window_new("Load game", "quorb_Load", "quorb", TRUE, TRUE, TRUE, 5);
    g_object_set_data(G_OBJECT(window), "saving", GINT_TO_POINTER(saving));
    GtkWidget *vbox = gtk_vbox_new(FALSE, 0);
    gtk_container_set_border_width(GTK_CONTAINER(vbox), 1);
    gtk_container_add(GTK_CONTAINER(window), vbox);
    GtkWidget *scrolled = gtk_scrolled_window_new(NULL, NULL);
    // With no horizontal scrolling the window grows as wide as the columns need, and only the
    // height is limited.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_ETCHED_IN);
    gtk_box_pack_start(GTK_BOX(vbox), scrolled, TRUE, TRUE, 0);

    GtkListStore *store = gtk_list_store_new(3, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING);
    fill_list(store, list, count, saving);
    // The store has its own copies of the strings by now, so the list can go.
    saved_games_list_free(list, count);

    GtkWidget *view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
    // The view holds its own reference, so the store stays valid for the calls below and goes away
    // with the view.
    g_object_unref(store);
    GtkTreeView *tv = GTK_TREE_VIEW(view);
    gtk_tree_view_set_rules_hint(tv, TRUE);
    gtk_tree_view_set_enable_search(tv, TRUE);
    gtk_tree_view_set_search_column(tv, COL_DATE);
    g_object_set_data(G_OBJECT(window), "view", view);
    GtkTreeSelection *selection = gtk_tree_view_get_selection(tv);
    gtk_tree_selection_set_mode(selection, GTK_SELECTION_BROWSE);
    // Connected before the first row is selected, so that this initial choice is recorded too.
    g_signal_connect(selection, "changed", G_CALLBACK(save_selection_changed), store);

    GtkCellRenderer *date_cell = gtk_cell_renderer_text_new();
    g_object_set(date_cell, "xpad", 5, NULL);
    GtkTreeViewColumn *date = gtk_tree_view_column_new_with_attributes("Date", date_cell, "text", COL_DATE, NULL);
    gtk_tree_view_column_set_sort_column_id(date, COL_DATE);
    // Has to be set before the column is clicked below: plain text order would compare the day
    // first.
    gtk_tree_sortable_set_sort_func(GTK_TREE_SORTABLE(store), COL_DATE, compare_save_dates, NULL, NULL);
    gtk_tree_view_append_column(tv, date);
    // As by a click: the unsorted list becomes ascending, the oldest first.
    gtk_tree_view_column_clicked(date);

    GtkCellRenderer *score_cell = gtk_cell_renderer_text_new();
    g_object_set(score_cell, "xalign", 1.0, "xpad", 5, NULL);
    gtk_tree_view_append_column(
        tv, gtk_tree_view_column_new_with_attributes("Score", score_cell, "text", COL_SCORE, NULL));
    gtk_container_add(GTK_CONTAINER(scrolled), view);

    GtkTreeModel *model = GTK_TREE_MODEL(store);
    GtkTreeIter iter;
    // When saving, the "Empty" row is preselected, so that pressing the button at once adds a save
    // and replaces none. When loading, it is the first row after sorting. Selecting comes after
    // the sort for that reason.
    if (saving ? find_empty_row(model, &iter) : gtk_tree_model_get_iter_first(model, &iter))
        select_row(tv, &iter);

    GtkWidget *buttons = gtk_hbox_new(TRUE, 10);
    gtk_box_pack_start(GTK_BOX(vbox), buttons, FALSE, FALSE, 4);
    GtkWidget *main_button = saving
        ? ut_button_new("Save game", G_CALLBACK(save_current_game), window, buttons)
        : ut_button_new("Load game", G_CALLBACK(load_selected_game), window, buttons);
    // This handler gets the view, not the window as the other buttons do, because it changes the
    // list and does not close anything.
    ut_button_new("Delete game", G_CALLBACK(delete_selected_game), view, buttons);
    ut_button_new_stock_swap("gtk-cancel", G_CALLBACK(gtk_widget_destroy), window, buttons);
    g_signal_connect(view, "row_activated", G_CALLBACK(on_row_activated), window);

    gtk_widget_grab_default(main_button);
    gtk_widget_grab_focus(main_button);
    gtk_window_set_default_size(GTK_WINDOW(window), -1, 300);
    gtk_widget_show_all(window);
}

void menu_save_game(GtkAction *, gpointer) { save_load_window(TRUE); }
void menu_load_game(GtkAction *, gpointer) { save_load_window(FALSE); }

void save_current_game(GtkWidget *, gpointer window)
{
    sync_selected_path(window);
    // Without its directory no save can be made; say so, and why.
    GStr dir(saved_games_dir());
    if (!saved_games_make_dir(dir.get())) {
        // Kept at once, since the calls that follow may change errno before the message is built.
        const int err = errno;
        set_selected_path(NULL);
        show_and_free(g_strdup_printf("Cannot make the directory for saved games:\n%s\n%s", dir.get(),
                                      g_strerror(err)));
        gtk_widget_destroy(GTK_WIDGET(window));
        return;
    }
    GStr rules(rules_get_as_str());
    GInts board(game_get_board_as_int_arr()), next(game_get_next_as_int_arr());
    // The save that was selected goes only once its replacement is in place.
    gchar *failed = saved_game_write(rules.get(), game_get_score(), board.get(), next.get(),
                                     dlg.selected_save_path);
    // Means something only when failed is set; it is read here before freeing the path can disturb
    // it.
    const int err = errno;
    set_selected_path(NULL);
    if (failed) {
        show_and_free(g_strdup_printf("Cannot save game to:\n%s\n%s", failed, g_strerror(err)));
        g_free(failed);
    }
    // The window closes after a failed write too, once the message has been shown.
    gtk_widget_destroy(GTK_WIDGET(window));
}

// Loads in steps that can each refuse: a selected path, a readable file, valid rules, enough balls
// in the theme and a board that can be set up. Each refusal shows a message and leaves the window
// open for another choice; only success closes it.
void load_selected_game(GtkWidget *, gpointer window)
{
    sync_selected_path(window);
    if (!dlg.selected_save_path) {
        ut_simple_message_box("No game selected for load.\n");
        return;
    }
    // The row stays selected after a failed attempt, and the next one
    // takes it again.
    GStr path(g_strdup(dlg.selected_save_path));

    gchar *rules;
    gint score, *board, *next;
    if (!saved_game_read(path.get(), &rules, &score, &board, &next)) {
        show_and_free(g_strdup_printf("Cannot load game from:\n%s\n", path.get()));
        return;
    }
    // From here the handles free what the read returned, whichever return is taken.
    GStr rules_owner(rules);
    GInts board_owner(board), next_owner(next);
    gint w, h, c, n, d;
    if (!rules_get_from_str(rules, &w, &h, &c, &n, &d)) {
        show_and_free(g_strdup_printf("Cannot load game from:\n%s\n", path.get()));
        return;
    }
    // A save with 9 colours is refused under a theme of 7 balls, before the running game is
    // touched.
    if (marl_theme_get_balls_num() < c) {
        show_and_free(g_strdup_printf("Not enough balls(%d) in current theme.\nWe need %d balls.\n"
                                      "Load another theme and try again.",
                                      marl_theme_get_balls_num(), c));
        return;
    }
    if (gchar *refusal = reinit_board_for(MarlGameRules{w, h, c, n, d}, board, next, score)) {
        show_and_free(g_strconcat(refusal, "\nThe game goes on as it was.\n", NULL));
        g_free(refusal);
        return;
    }
    set_selected_path(NULL);
    gtk_widget_destroy(GTK_WIDGET(window));
}

// Acts on the row selected in the view passed as data and then selects a neighbour, so that
// several saves can be deleted in a row.
void delete_selected_game(GtkWidget *, gpointer data)
{
    GtkTreeView *view = GTK_TREE_VIEW(data);
    GtkTreeModel *model;
    GtkTreeIter iter;
    if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(view), &model, &iter))
        return;
    gchar *path = NULL;
    gtk_tree_model_get(model, &iter, COL_PATH, &path, -1);
    if (!path)
        return; // the "Empty" row
    g_unlink(path);
    g_free(path);
    GtkListStore *store = GTK_LIST_STORE(model);
    // A TRUE result means iter now points at the row that followed: after deleting the third of
    // five, the former fourth gets selected.
    if (gtk_list_store_remove(store, &iter)) {
        select_row(view, &iter);
        return;
    }
    // The deleted row was the last one, so the new last row is taken, at index rows - 1. An empty
    // list is left without a selection.
    const gint rows = gtk_tree_model_iter_n_children(model, NULL);
    if (rows > 0 && gtk_tree_model_iter_nth_child(model, &iter, NULL, rows - 1))
        select_row(view, &iter);
}

// The string still belongs to this module and is freed at the next change of selection, so copy it
// to keep it. It is NULL when no save is selected.
const gchar *savedialog_get_selected_path() { return dlg.selected_save_path; }
