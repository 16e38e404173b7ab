// mainmenu: the main window's menu bar, its fourteen actions with their
// accelerators, and the sensitivity of menu items. Owns the UI manager and
// the action group for the life of the program. Its New and Undo actions
// call into the turn cycle (gfx_turn: new_game, undo_move), which calls back
// only into menu_set_sensitive_undo.
#pragma once

#include <gtk/gtk.h>

// Builds the actions and the menu bar; the window receives the accelerators.
void menu_create(GtkWidget *window, GtkWidget **menubar_out);
// Sets the sensitivity of the widget at a UI path such as "/MainMenu/EditMenu/Undo".
void menu_set_sensitive(const gchar *path, gboolean sensitive);
// Enables or greys the Undo action: its menu item and its accelerator.
// The turn cycle shows with it, after each of its steps, whether the game
// has an undo snapshot (game_has_undo).
void menu_set_sensitive_undo(gboolean sensitive);
// Greys out or restores every menu and item, accelerators included.
void menu_set_sensitive_all(gboolean sensitive);
// Translate function of the action group: gives text back unchanged.
gchar *menu_translate(const gchar *text, gpointer data);

// Internal, for tests: NULL before menu_create.
GtkUIManager *menu_get_ui_manager();
GtkActionGroup *menu_get_action_group();
