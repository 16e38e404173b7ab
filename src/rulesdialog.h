// rulesdialog: the rules window, in which the five rules are changed and the
// classic rules restored; its input fields while it is open.
#pragma once

#include <gtk/gtk.h>

// Builds and shows the rules window, filled from the rules in force.
void rules_dialog();
// Puts the classic rules into the window; the rules in force stay until OK.
void rules_classic(GtkWidget *widget, gpointer data);
// Sets the rules from the window, starts a new game on the new board, closes
// the window (data, when not NULL) and saves the preferences.
void rules_ok(GtkWidget *widget, gpointer data);
