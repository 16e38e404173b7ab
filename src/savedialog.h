// savedialog: the window that saves the game in progress, loads a saved one
// and deletes saves, with the path of the save selected last.
#pragma once

#include <gtk/gtk.h>

// Builds and shows the save window (saving TRUE) or the load window.
void save_load_window(gboolean saving);
// Callbacks of the menu actions Save and Load.
void menu_save_game(GtkAction *action, gpointer data);
void menu_load_game(GtkAction *action, gpointer data);

// "Save game" button and row activation of the save window; data is the window.
void save_current_game(GtkWidget *widget, gpointer data);
// "Load game" button and row activation of the load window; data is the window.
void load_selected_game(GtkWidget *widget, gpointer data);
// "Delete game" button; data is the tree view.
void delete_selected_game(GtkWidget *widget, gpointer data);
// The selection's "changed" handler; data is the list.
void save_selection_changed(GtkTreeSelection *selection, gpointer data);
// Sort function of the Date column: chronological, with the "Empty" row
// first in either order.
gint compare_save_dates(GtkTreeModel *model, GtkTreeIter *a, GtkTreeIter *b, gpointer data);

// Internal, for tests: the remembered path (NULL when none).
const gchar *savedialog_get_selected_path();
