#include "mainmenu.h"

#include "about.h"
#include "gfx_turn.h"
#include "halloffame.h"
#include "prefsdialog.h"
#include "rulesdialog.h"
#include "savedialog.h"

namespace {

struct Menu {
    GtkActionGroup *action_group = NULL;
    GtkUIManager *ui_manager = NULL;
};
Menu menu;

// GTK calls action handlers with the action and the main window; the game
// functions take neither.
void on_new(GtkAction *, gpointer) { new_game(); }
void on_undo(GtkAction *, gpointer) { undo_move(); }
void on_quit(GtkAction *, gpointer) { gtk_main_quit(); }
void on_rules(GtkAction *, gpointer) { rules_dialog(); }

const GtkActionEntry entries[] = {
    {"GameMenu", NULL, "_Game", NULL, NULL, NULL},
    {"EditMenu", NULL, "_Edit", NULL, NULL, NULL},
    {"SettingsMenu", NULL, "_Settings", NULL, NULL, NULL},
    {"HelpMenu", NULL, "_Help", NULL, NULL, NULL},
    {"New", "gtk-new", "_New", "<control>N", "Start new game", G_CALLBACK(on_new)},
    {"Rules", "gtk-properties", "_Rules", "<control>R", "Change game rules", G_CALLBACK(on_rules)},
    {"Save", "gtk-save", "_Save", "<control>S", "Save game", G_CALLBACK(menu_save_game)},
    {"Load", "gtk-open", "_Load", "<control>L", "Load game", G_CALLBACK(menu_load_game)},
    {"HallOfFame", NULL, "_Hall of fame", "<control>H", "Show Hall of Fame",
     G_CALLBACK(menu_hall_of_fame)},
    {"Quit", "gtk-quit", "_Quit", "<control>Q", "Quit program", G_CALLBACK(on_quit)},
    {"Undo", "gtk-undo", "_Undo", "<control>U", "Undo last move", G_CALLBACK(on_undo)},
    {"Preferences", "gtk-preferences", "_Preferences", "<control>P", "Change game settings",
     G_CALLBACK(preferences_dialog)},
    {"RulesHelp", "gtk-help", "_Rules", "F1", "Display help about game rules",
     G_CALLBACK(show_rules_help)},
    {"About", NULL, "_About", "<control>A", "Show information about program",
     G_CALLBACK(show_about)},
};

const gchar ui_description[] =
    "<ui>"
    "  <menubar name='MainMenu'>"
    "    <menu action='GameMenu'>"
    "      <menuitem action='New'/>"
    "      <menuitem action='Rules'/>"
    "      <separator/>"
    "      <menuitem action='Save'/>"
    "      <menuitem action='Load'/>"
    "      <separator/>"
    "      <menuitem action='HallOfFame'/>"
    "      <separator/>"
    "      <menuitem action='Quit'/>"
    "    </menu>"
    "    <menu action='EditMenu'>"
    "      <menuitem action='Undo'/>"
    "    </menu>"
    "    <menu action='SettingsMenu'>"
    "      <menuitem action='Preferences'/>"
    "    </menu>"
    "    <menu action='HelpMenu'>"
    "      <menuitem action='RulesHelp'/>"
    "      <separator/>"
    "      <menuitem action='About'/>"
    "    </menu>"
    "  </menubar>"
    "</ui>";

// What gtk_action_group_add_actions does, without its search of the icon
// theme for an icon named like each stock id: that search loads the whole
// icon theme at start-up, and its answer never shows, since a menu item
// with a known stock id takes the stock image.
void add_actions(GtkActionGroup *group, GtkWidget *window)
{
    for (const GtkActionEntry &entry : entries) {
        GtkAction *action = gtk_action_new(entry.name, gtk_action_group_translate_string(group, entry.label),
                                           gtk_action_group_translate_string(group, entry.tooltip),
                                           entry.stock_id);
        if (entry.callback)
            g_signal_connect(action, "activate", entry.callback, window);
        gtk_action_group_add_action_with_accel(group, action, entry.accelerator);
        g_object_unref(action);
    }
}

} // namespace

gchar *menu_translate(const gchar *text, gpointer) { return const_cast<gchar *>(text); }

void menu_create(GtkWidget *window, GtkWidget **menubar_out)
{
    // A new main window gets menus of its own; the last one's go.
    if (menu.ui_manager)
        g_object_unref(menu.ui_manager);
    if (menu.action_group)
        g_object_unref(menu.action_group);
    menu.action_group = gtk_action_group_new("MenuActions");
    gtk_action_group_set_translate_func(menu.action_group, menu_translate, NULL, NULL);
    add_actions(menu.action_group, window);
    menu.ui_manager = gtk_ui_manager_new();
    gtk_ui_manager_set_add_tearoffs(menu.ui_manager, TRUE);
    gtk_ui_manager_insert_action_group(menu.ui_manager, menu.action_group, 0);
    gtk_window_add_accel_group(GTK_WINDOW(window), gtk_ui_manager_get_accel_group(menu.ui_manager));
    gtk_ui_manager_add_ui_from_string(menu.ui_manager, ui_description, -1, NULL);
    *menubar_out = gtk_ui_manager_get_widget(menu.ui_manager, "/MainMenu");
}

void menu_set_sensitive(const gchar *path, gboolean sensitive)
{
    if (!menu.ui_manager)
        return;
    gtk_widget_set_sensitive(gtk_ui_manager_get_widget(menu.ui_manager, path), sensitive);
}

void menu_set_sensitive_undo(gboolean sensitive)
{
    // The action, not only its menu item: a greyed item leaves the
    // accelerator working, while an insensitive action ignores it.
    if (menu.action_group)
        gtk_action_set_sensitive(gtk_action_group_get_action(menu.action_group, "Undo"), sensitive);
}

void menu_set_sensitive_all(gboolean sensitive)
{
    if (menu.action_group)
        gtk_action_group_set_sensitive(menu.action_group, sensitive);
}

GtkUIManager *menu_get_ui_manager() { return menu.ui_manager; }
GtkActionGroup *menu_get_action_group() { return menu.action_group; }
