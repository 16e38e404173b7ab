#include "halloffame.h"

#include <cstring>
#include <ctime>
#include <memory>

#include "game.h"
#include "gtkutils.h"
#include "resources.h"
#include "scorewriter.h"

namespace {

// The longest name, in bytes, that the next name dialog offers.
constexpr gsize kOfferedNameMax = 15;

// The name offered by the next name dialog.
struct HallState {
    // Empty means that no name is known yet, and the next dialog then falls back on USER.
    gchar last_player_name[kOfferedNameMax + 1] = {};
};
HallState hall;

// What one name dialog files when confirmed. It hangs on the dialog's entry;
// dialog turns NULL when the dialog goes away.
struct PendingResult {
    GtkWidget *dialog;
    gint score;
    gboolean filing; // a confirmation is under way
};

constexpr const char *pending_key = "quorb-pending-result";

// Runs on the entry's "destroy" signal, so that input_name_ok, back from a nested main loop, can
// tell whether the dialog is still there to destroy.
void forget_dialog(GtkWidget *, gpointer data)
{
    static_cast<PendingResult *>(data)->dialog = NULL;
}

// The date of a result now, in UTF-8; "Unknown" with a message when the time
// or its text cannot be had.
void current_date(gchar *date)
{
    const time_t now = time(NULL);
    struct tm tm;
    gchar text[MARL_SCORE_DATE_LEN];
    // strftime returns 0 when the text does not fit the buffer, whose contents are then undefined,
    // so it must not be used.
    if (now == time_t(-1) || !localtime_r(&now, &tm)
        || strftime(text, sizeof text, "%a %b %d %H:%M %Y", &tm) == 0) {
        ut_simple_message_box("Unable to determine current date.\n");
        score_copy_utf8(date, MARL_SCORE_DATE_LEN, "Unknown");
        return;
    }
    // strftime writes in the locale's encoding while GTK needs UTF-8; the conversion gives NULL on
    // failure, and the date then becomes "Unknown".
    GStr utf8(g_locale_to_utf8(text, -1, NULL, NULL, NULL));
    score_copy_utf8(date, MARL_SCORE_DATE_LEN, utf8 ? utf8.get() : "Unknown");
}

// A bounded field as a string GTK can show.
GStr field_text(const gchar *field, gsize size) { return GStr(score_field_text(field, size)); }

} // namespace

void halloffame_reset_player_name() { hall.last_player_name[0] = '\0'; }

void input_name_dialog()
{
    auto *pending = g_new0(PendingResult, 1);
    pending->score = game_get_score();

    GtkWidget *dialog = gtk_dialog_new();
    pending->dialog = dialog;
    gtk_window_set_wmclass(GTK_WINDOW(dialog), "quorb_Inputname", "quorb");
    ut_window_place_on_main(dialog);
    GtkWidget *content = GTK_DIALOG(dialog)->vbox;
    gtk_container_set_border_width(GTK_CONTAINER(content), 2);

    gtk_box_pack_start(GTK_BOX(content), gtk_label_new("Enter your name"), TRUE, TRUE, 0);

    GtkWidget *entry = gtk_entry_new();
    gtk_entry_set_max_length(GTK_ENTRY(entry), 14);
    g_object_set_data_full(G_OBJECT(entry), pending_key, pending, g_free);
    // The entry is destroyed with its dialog and outlives it while a
    // confirmation holds a reference, so the record is valid in the handler.
    g_signal_connect(entry, "destroy", G_CALLBACK(forget_dialog), pending);
    g_signal_connect(entry, "activate", G_CALLBACK(input_name_ok), entry);

    const gchar *user = g_getenv("USER");
    if (!hall.last_player_name[0] && user)
        score_copy_utf8(hall.last_player_name, kOfferedNameMax, user);
    gtk_entry_set_text(GTK_ENTRY(entry), hall.last_player_name);
    gtk_editable_select_region(GTK_EDITABLE(entry), 0, -1);
    gtk_box_pack_start(GTK_BOX(content), entry, TRUE, TRUE, 5);

    GtkWidget *ok = ut_button_new_stock("gtk-ok", G_CALLBACK(input_name_ok), entry,
                                        GTK_DIALOG(dialog)->action_area);
    gtk_widget_grab_focus(entry);
    gtk_widget_grab_default(ok);
    ut_window_fit_title(dialog);
    gtk_widget_show_all(dialog);
}

void input_name_ok(GtkWidget *, gpointer data)
{
    GtkWidget *entry = GTK_WIDGET(data);
    auto *pending = static_cast<PendingResult *>(g_object_get_data(G_OBJECT(entry), pending_key));
    if (!pending || !pending->dialog || pending->filing)
        return;
    pending->filing = TRUE;
    // The message boxes below run nested main loops; the entry (and with it
    // the record) stays until this confirmation is done.
    g_object_ref(entry);

    MarlScore result = {};
    const gchar *text = gtk_entry_get_text(GTK_ENTRY(entry));
    GStr name(g_strdup(text && *text ? text : "Anonymous"));
    score_blank_disallowed(name.get());
    score_copy_utf8(result.name, MARL_SCORE_NAME_LEN, name.get());
    score_copy_utf8(hall.last_player_name, kOfferedNameMax, name.get());
    result.score = pending->score;
    current_date(result.date);

    // The writer files the result into what the file holds at that moment;
    // the hall of fame then shows the file, and highlights the result only
    // when the file holds it. One that cannot be filed now is kept and
    // tried again.
    gboolean kept = FALSE;
    switch (file_result(&result, &kept)) {
    case SCORE_RESULT_FILED: {
        MarlScore table[MARL_SCORE_SLOTS];
        if (!read_score(table, NULL, NULL)) {
            report_unreadable_scores();
            break;
        }
        for (gint slot = 0; slot < MARL_SCORE_SLOTS; slot++) {
            if (table[slot].score == result.score && memcmp(table[slot].name, result.name, MARL_SCORE_NAME_LEN) == 0
                && memcmp(table[slot].date, result.date, MARL_SCORE_DATE_LEN) == 0) {
                show_hall_of_fame(slot + 1, table);
                break;
            }
        }
        break;
    }
    case SCORE_RESULT_NOT_PLACED:
        break; // ten as good or better were there first
    case SCORE_RESULT_FILE_FULL:
        ut_simple_message_box(kept ? "Unable to save score: the score file is full.\n"
                                     "It is kept and will be tried again with your next result and when the game starts.\n"
                                   : "Unable to save score: the score file is full.\n");
        break;
    case SCORE_RESULT_NOT_FILED:
        ut_simple_message_box(kept ? "Unable to save score.\n"
                                     "It is kept and will be tried again with your next result and when the game starts.\n"
                                   : "Unable to save score.\n");
        break;
    }
    if (pending->dialog)
        gtk_widget_destroy(pending->dialog);
    g_object_unref(entry);
}

void report_unreadable_scores() { ut_simple_message_box("Unable to read score.\n"); }

void show_hall_of_fame(gint highlight, MarlScore *table)
{
    MarlScore read[MARL_SCORE_SLOTS];
    if (highlight == 0 || !table) {
        // A highlight given without a table is dropped, since it cannot refer to the rows read
        // here.
        highlight = 0;
        if (!read_score(read, NULL, NULL)) {
            report_unreadable_scores();
            return;
        }
        table = read;
    }

    GtkWidget *window = ut_window_new("Hall of Fame", "quorb-scores", "quorb", TRUE, TRUE, FALSE, 5);
    GtkWidget *vbox = gtk_vbox_new(FALSE, 0);
    gtk_container_set_border_width(GTK_CONTAINER(vbox), 1);
    gtk_container_add(GTK_CONTAINER(window), vbox);
    GtkWidget *frame = gtk_frame_new("Hall of Fame");
    gtk_box_pack_start(GTK_BOX(vbox), frame, TRUE, TRUE, 0);
    GtkWidget *scrolled = gtk_scrolled_window_new(NULL, NULL);
    gtk_container_set_border_width(GTK_CONTAINER(scrolled), 5);
    // With both scroll bars ruled out, the scrolled window takes the full size of the list and
    // serves only as its etched border.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_NEVER);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scrolled), GTK_SHADOW_ETCHED_IN);
    gtk_container_add(GTK_CONTAINER(frame), scrolled);

    GtkListStore *store = gtk_list_store_new(3, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING);
    GtkTreeIter iter;
    gint rows = 0;
    // A score of 0 marks an unused slot, and the rows end at the first one. The "No scores" line
    // leaves rows at 0, so it can never be highlighted.
    if (table[0].score == 0) {
        gtk_list_store_append(store, &iter);
        gtk_list_store_set(store, &iter, 0, "No scores", 1, "", 2, "", -1);
    } else {
        for (; rows < MARL_SCORE_SLOTS && table[rows].score != 0; rows++) {
            GStr name = field_text(table[rows].name, MARL_SCORE_NAME_LEN);
            GStr score(g_strdup_printf("%d", table[rows].score));
            GStr date = field_text(table[rows].date, MARL_SCORE_DATE_LEN);
            gtk_list_store_append(store, &iter);
            // The store copies the strings, so the window can outlive both these temporaries and
            // the caller's table.
            gtk_list_store_set(store, &iter, 0, name.get(), 1, score.get(), 2, date.get(), -1);
        }
    }

    GtkWidget *view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
    // The view holds its own reference, so the store now goes away with the view.
    g_object_unref(store);
    gtk_tree_view_set_rules_hint(GTK_TREE_VIEW(view), TRUE);
    GtkTreeSelection *selection = gtk_tree_view_get_selection(GTK_TREE_VIEW(view));
    gtk_tree_selection_set_mode(selection, GTK_SELECTION_BROWSE);
    const char *titles[] = {"Name", "Score", "Date"};
    for (gint i = 0; i < 3; i++) {
        GtkTreeViewColumn *column = gtk_tree_view_column_new_with_attributes(
            titles[i], gtk_cell_renderer_text_new(), "text", i, NULL);
        gtk_tree_view_append_column(GTK_TREE_VIEW(view), column);
    }
    gtk_container_add(GTK_CONTAINER(scrolled), view);

    // Highlight 3 selects the row at index 2; 0, or a number beyond the filled rows, selects
    // nothing here.
    if (highlight >= 1 && highlight <= rows) {
        GtkTreePath *path = gtk_tree_path_new_from_indices(highlight - 1, -1);
        gtk_tree_selection_select_path(selection, path);
        gtk_tree_view_set_cursor(GTK_TREE_VIEW(view), path, NULL, FALSE);
        gtk_tree_view_scroll_to_cell(GTK_TREE_VIEW(view), path, NULL, TRUE, 0.0, 0.0);
        gtk_tree_path_free(path);
    }

    GtkWidget *buttons = gtk_hbox_new(TRUE, 0);
    gtk_box_pack_start(GTK_BOX(vbox), buttons, FALSE, FALSE, 4);
    // The swapped form passes the window first, so gtk_widget_destroy closes the window; the plain
    // form would destroy the button instead.
    GtkWidget *close = ut_button_new_stock_swap("gtk-close", G_CALLBACK(gtk_widget_destroy),
                                                window, buttons);
    gtk_widget_grab_focus(close);
    gtk_widget_grab_default(close);
    gtk_widget_show_all(window);
}

void menu_hall_of_fame(GtkAction *, gpointer) { show_hall_of_fame(0, NULL); }
