// prefsdialog: the Preferences window (next-colours preview, time limit,
// theme), the record of each open one and the preview refresh an Apply leaves.
#pragma once

#include <gtk/gtk.h>

// The widgets an open Preferences window's handlers need; freed with the window.
struct PrefsDialog {
    GtkWidget *window;
    GtkWidget *hints_check;
    GtkWidget *limit_check;
    GtkWidget *limit_spin;
    GtkWidget *theme_view;
};

// Builds and shows the window, or tells that no theme is installed.
void preferences_dialog(GtkAction *action, gpointer data);
// Puts the window's choices into force and saves the preferences.
void preferences_apply(GtkWidget *button, PrefsDialog *dialog);
void preferences_ok(GtkWidget *button, PrefsDialog *dialog);
void preferences_cancel(GtkWidget *button, PrefsDialog *dialog);
void preferences_destroyed(GtkWidget *window, PrefsDialog *dialog);
// The spin button is sensitive exactly while the check button is on.
void preferences_limit_toggled(GtkToggleButton *check, GtkWidget *spin);
// One-shot timeout: shows the next colours again; FALSE.
gboolean preferences_redraw_next(gpointer data);
// TRUE while the refresh an Apply started has not run yet.
gboolean preferences_redraw_pending();
