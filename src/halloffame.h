// halloffame: the name entry at the end of a game that earns a place, filing
// the result, and the hall of fame window.
#pragma once

#include <gtk/gtk.h>

#include "scores.h"

// Opens a (non-modal) name dialog for the current score. Each open dialog
// files its own result.
void input_name_dialog();
// OK button / entry activate handler; data is the text entry.
void input_name_ok(GtkWidget *widget, gpointer data);
// highlight 0: read the file; 1..10: show table with row highlight-1 selected.
void show_hall_of_fame(gint highlight, MarlScore *table);
// Menu callback.
void menu_hall_of_fame(GtkAction *action, gpointer data);
// Tells the player in a message box that the score file cannot be read.
void report_unreadable_scores();

// Internal, for tests: forgets the name offered by the next dialog.
void halloffame_reset_player_name();
