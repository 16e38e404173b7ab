// Helpers for the in-process GUI tests: running the main loop for a while,
// answering the modal message boxes the code under test opens, and finding
// widgets and list rows.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

// Runs pending GTK events, then the main loop for at least ms milliseconds.
void pump_events(guint ms = 0);

// While alive, closes every message box that appears (pressing its Close
// button) and remembers its text and title, in order.
class DialogCloser {
public:
    DialogCloser();
    ~DialogCloser();
    DialogCloser(const DialogCloser &) = delete;
    DialogCloser &operator=(const DialogCloser &) = delete;

    const std::vector<std::string> &texts() const { return texts_; }
    const std::vector<std::string> &titles() const { return titles_; }

private:
    static gboolean tick(gpointer self);
    guint source_ = 0;
    std::vector<std::string> texts_;
    std::vector<std::string> titles_;
};

// The visible top-level windows whose window-manager class name is wmclass_name.
std::vector<GtkWindow *> find_windows(const char *wmclass_name);
// The first widget of type under widget, depth first.
GtkWidget *find_child(GtkWidget *widget, GType type);
// The first button under widget whose label is label, or NULL; a stock
// button matches its stock id ("gtk-ok") and the label it shows ("OK").
GtkWidget *find_button(GtkWidget *widget, const char *label);

// A list's rows, each its first three text columns ("(null)" for none).
using Row = std::vector<std::string>;
std::vector<Row> rows_of(GtkTreeView *view);
// Index of the selected row, or -1.
int selected_row(GtkTreeView *view);

// Destroys every top-level window (not popups) except those in keep.
void destroy_windows_except(const std::vector<GtkWidget *> &keep = {});

// The visible top-level window with this title; NULL when there is none.
GtkWidget *find_window_titled(const char *title);
// Every widget of the given type inside root (root included), in packing order.
std::vector<GtkWidget *> find_descendants(GtkWidget *root, GType type);

// Sets a 32-bit property of the root window as a window manager does
// ("_NET_WORKAREA": x, y, width, height per desktop), or takes it away (no
// values), and waits until the X server has it.
void set_root_cardinals(const char *name, const std::vector<glong> &values);

// Sends a key press to window as the X server would: with the key's hardware
// code, so that key bindings (Return in an entry) see it. TRUE when handled.
gboolean send_key_press(GtkWidget *window, guint keyval);

// Tells whether obj has been finalized, its last reference gone (weak
// pointers are cleared earlier, when it is disposed, as gtk_widget_destroy
// does whatever references are left).
class FinalizeWatch {
public:
    explicit FinalizeWatch(gpointer obj);
    ~FinalizeWatch();
    FinalizeWatch(const FinalizeWatch &) = delete;
    FinalizeWatch &operator=(const FinalizeWatch &) = delete;
    bool gone() const { return gone_; }

private:
    gpointer obj_;
    bool gone_ = false;
};
