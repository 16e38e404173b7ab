/*
 * Runs GTK's main loop by hand inside the test process and reads back what the widgets hold.
 * Window lookups walk GTK's list of top-levels and widget lookups recurse through container
 * children; the pointers they return carry no reference. Timers, DialogCloser's among them, fire
 * only while a main loop iterates, which pump_events does for a test. DialogCloser and
 * FinalizeWatch hand GLib addresses inside themselves and withdraw them on destruction.
 */
#include "gui_support.h"

#include <algorithm>

void pump_events(guint ms)
{
    // The clock counts microseconds, so 50 ms becomes 50000; widening ms first keeps the product
    // from wrapping in 32 bits.
    gint64 until = g_get_monotonic_time() + gint64(ms) * 1000;
    do {
        while (gtk_events_pending())
            gtk_main_iteration_do(FALSE);
        if (ms)
            g_usleep(2000);
    } while (g_get_monotonic_time() < until);
    // Handles what became ready during the last sleep.
    while (gtk_events_pending())
        gtk_main_iteration_do(FALSE);
}

// The timer also fires in the nested loop of gtk_dialog_run, so a box that blocks the test's own
// call still gets answered.
DialogCloser::DialogCloser() { source_ = g_timeout_add(10, tick, this); }

// tick always returns TRUE, so the source still exists here; left in place it would call into a
// dead object.
DialogCloser::~DialogCloser() { g_source_remove(source_); }

gboolean DialogCloser::tick(gpointer data)
{
    auto *self = static_cast<DialogCloser *>(data);
    GList *tops = gtk_window_list_toplevels();
    for (GList *l = tops; l; l = l->next) {
        GtkWidget *w = GTK_WIDGET(l->data);
        if (!GTK_IS_MESSAGE_DIALOG(w) || !GTK_WIDGET_VISIBLE(w))
            continue;
        gchar *text = NULL;
        g_object_get(w, "text", &text, NULL);
        // A missing text is stored as an empty string, which keeps texts_ and titles_ the same
        // length, one index per box.
        self->texts_.push_back(text ? text : "");
        g_free(text);
        const gchar *title = gtk_window_get_title(GTK_WINDOW(w));
        self->titles_.push_back(title ? title : "");
        // Comes after the reads because the response may destroy the box. One still visible at the
        // next tick is recorded again.
        gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_CLOSE);
    }
    g_list_free(tops);
    return TRUE;
}

std::vector<GtkWindow *> find_windows(const char *wmclass_name)
{
    std::vector<GtkWindow *> found;
    GList *tops = gtk_window_list_toplevels();
    for (GList *l = tops; l; l = l->next) {
        GtkWindow *w = GTK_WINDOW(l->data);
        // Without the null check, a NULL argument would match windows that have no class name, as
        // g_strcmp0 treats two NULLs as equal.
        if (GTK_WIDGET_VISIBLE(GTK_WIDGET(w)) && w->wmclass_name
            && g_strcmp0(w->wmclass_name, wmclass_name) == 0)
            found.push_back(w);
    }
    g_list_free(tops);
    return found;
}

void destroy_windows_except(const std::vector<GtkWidget *> &keep)
{
    // Destroying one window may take others of the list with it (a dialog's
    // tear-offs, a window's menus): hold them all until the loop is done.
    GList *tops = gtk_window_list_toplevels();
    for (GList *l = tops; l; l = l->next)
        g_object_ref(l->data);
    for (GList *l = tops; l; l = l->next) {
        GtkWidget *w = GTK_WIDGET(l->data);
        // Popups (menus) belong to their widgets and go with them.
        if (GTK_WINDOW(w)->type == GTK_WINDOW_TOPLEVEL && std::find(keep.begin(), keep.end(), w) == keep.end())
            gtk_widget_destroy(w);
    }
    // Dropping the last reference finalizes a destroyed window here, not during the loop above.
    for (GList *l = tops; l; l = l->next)
        g_object_unref(l->data);
    g_list_free(tops);
    pump_events();
}

GtkWidget *find_window_titled(const char *title)
{
    GtkWidget *found = NULL;
    GList *tops = gtk_window_list_toplevels();
    for (GList *l = tops; l && !found; l = l->next) {
        GtkWidget *w = GTK_WIDGET(l->data);
        if (GTK_WIDGET_VISIBLE(w) && g_strcmp0(gtk_window_get_title(GTK_WINDOW(w)), title) == 0)
            found = w;
    }
    g_list_free(tops);
    return found;
}

namespace {

// Adds a widget before its children. Internal children, such as the scroll bars of a scrolled
// window, are not listed by gtk_container_get_children and so are not found.
void collect(GtkWidget *w, GType type, std::vector<GtkWidget *> *out)
{
    if (G_TYPE_CHECK_INSTANCE_TYPE(w, type))
        out->push_back(w);
    if (GTK_IS_CONTAINER(w)) {
        GList *children = gtk_container_get_children(GTK_CONTAINER(w));
        for (GList *l = children; l; l = l->next)
            collect(GTK_WIDGET(l->data), type, out);
        g_list_free(children);
    }
}

} // namespace

std::vector<GtkWidget *> find_descendants(GtkWidget *root, GType type)
{
    std::vector<GtkWidget *> out;
    if (root)
        collect(root, type, &out);
    return out;
}

GtkWidget *find_button(GtkWidget *root, const char *label)
{
    for (GtkWidget *b : find_descendants(root, GTK_TYPE_BUTTON)) {
        const gchar *text = gtk_button_get_label(GTK_BUTTON(b));
        if (!text)
            continue;
        if (g_strcmp0(text, label) == 0)
            return b;
        GtkStockItem item;
        // For a stock button the label property holds the stock id, so the shown text has to be
        // looked up.
        if (gtk_button_get_use_stock(GTK_BUTTON(b)) && gtk_stock_lookup(text, &item)) {
            // "_OK" is shown as "OK".
            gchar *plain = NULL;
            pango_parse_markup(item.label, -1, '_', NULL, &plain, NULL, NULL);
            const bool same = g_strcmp0(plain, label) == 0;
            g_free(plain);
            if (same)
                return b;
        }
    }
    return NULL;
}

GtkWidget *find_child(GtkWidget *widget, GType type)
{
    if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type))
        return widget;
    if (!GTK_IS_CONTAINER(widget))
        return NULL;
    GList *children = gtk_container_get_children(GTK_CONTAINER(widget));
    GtkWidget *found = NULL;
    // Stops at the first match, whereas collect goes on through the whole tree.
    for (GList *l = children; l && !found; l = l->next)
        found = find_child(GTK_WIDGET(l->data), type);
    g_list_free(children);
    return found;
}

std::vector<Row> rows_of(GtkTreeView *view)
{
    std::vector<Row> rows;
    GtkTreeModel *model = gtk_tree_view_get_model(view);
    GtkTreeIter iter;
    // Visits top-level rows only. Columns 0 to 2 must hold strings, since each is read into a
    // gchar pointer and freed.
    for (gboolean ok = gtk_tree_model_get_iter_first(model, &iter); ok;
         ok = gtk_tree_model_iter_next(model, &iter)) {
        Row row;
        for (int c = 0; c < 3; c++) {
            gchar *text = NULL;
            gtk_tree_model_get(model, &iter, c, &text, -1);
            row.push_back(text ? text : "(null)");
            g_free(text);
        }
        rows.push_back(row);
    }
    return rows;
}

int selected_row(GtkTreeView *view)
{
    GtkTreeModel *model;
    GtkTreeIter iter;
    if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(view), &model, &iter))
        return -1;
    GtkTreePath *path = gtk_tree_model_get_path(model, &iter);
    // The indices belong to the path, so the number is copied out before the path is freed.
    const int index = gtk_tree_path_get_indices(path)[0];
    gtk_tree_path_free(path);
    return index;
}

gboolean send_key_press(GtkWidget *window, guint keyval)
{
    GdkEventKey event = {};
    event.type = GDK_KEY_PRESS;
    // The window must be realized, or there is no GdkWindow to put here.
    event.window = window->window;
    event.send_event = TRUE;
    event.time = GDK_CURRENT_TIME;
    event.keyval = keyval;
    GdkKeymapKey *keys = NULL;
    gint n = 0;
    // Takes the first key that yields keyval; with none, code and group stay 0. Modifier state is
    // 0 either way.
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_default(), keyval, &keys, &n) && n > 0) {
        event.hardware_keycode = guint16(keys[0].keycode);
        event.group = guint8(keys[0].group);
    }
    g_free(keys);
    gboolean handled = FALSE;
    g_signal_emit_by_name(window, "key_press_event", &event, &handled);
    return handled;
}

void set_root_cardinals(const char *name, const std::vector<glong> &values)
{
    GdkWindow *root = gdk_get_default_root_window();
    const GdkAtom atom = gdk_atom_intern(name, FALSE);
    // Format 32 data is passed as an array of longs, even where a long has 64 bits, and the length
    // counts elements: four values give 4.
    if (values.empty())
        gdk_property_delete(root, atom);
    else
        gdk_property_change(root, atom, gdk_atom_intern("CARDINAL", FALSE), 32, GDK_PROP_MODE_REPLACE,
                            reinterpret_cast<const guchar *>(values.data()), gint(values.size()));
    gdk_display_sync(gdk_display_get_default());
}

namespace {
// One key means one watch per object: a second would replace the first's data and set its flag
// early.
const char *const finalize_watch_key = "quorb-test-finalize-watch";
}

FinalizeWatch::FinalizeWatch(gpointer obj) : obj_(obj)
{
    // An object's data goes only with the object itself.
    g_object_set_data_full(G_OBJECT(obj), finalize_watch_key, &gone_,
                           [](gpointer flag) { *static_cast<bool *>(flag) = true; });
}

FinalizeWatch::~FinalizeWatch()
{
    // Stealing removes the data without running its callback, which would otherwise write to gone_
    // after this watch has ended. Once gone_ is set, obj_ dangles and must not be touched.
    if (!gone_)
        g_object_steal_data(G_OBJECT(obj_), finalize_watch_key);
}
