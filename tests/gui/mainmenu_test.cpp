// The menu bar: actions, accelerators, tear-offs, sensitivity.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mainmenu.h"
#include "mainwin.h"
#include "play_support.h"

namespace {

// One menu action as the tests expect it. A NULL field means the action has no such property, and
// `str()` turns it into "(none)" for the comparison.
struct ActionCase {
    const char *name, *stock, *label, *accel, *tooltip;
};
// Four menu titles and ten items, 14 in all. Two tests compare that count with the real menus, so
// an action added to or removed from the menus needs the same change here. Entries are found by
// name, so their order is free.
const ActionCase actions[] = {
    {"GameMenu", NULL, "_Game", NULL, NULL},
    {"EditMenu", NULL, "_Edit", NULL, NULL},
    {"SettingsMenu", NULL, "_Settings", NULL, NULL},
    {"HelpMenu", NULL, "_Help", NULL, NULL},
    {"New", "gtk-new", "_New", "<control>n", "Start new game"},
    {"Rules", "gtk-properties", "_Rules", "<control>r", "Change game rules"},
    {"Save", "gtk-save", "_Save", "<control>s", "Save game"},
    {"Load", "gtk-open", "_Load", "<control>l", "Load game"},
    {"HallOfFame", NULL, "_Hall of fame", "<control>h", "Show Hall of Fame"},
    {"Quit", "gtk-quit", "_Quit", "<control>q", "Quit program"},
    {"Undo", "gtk-undo", "_Undo", "<control>u", "Undo last move"},
    {"Preferences", "gtk-preferences", "_Preferences", "<control>p", "Change game settings"},
    {"RulesHelp", "gtk-help", "_Rules", "F1", "Display help about game rules"},
    {"About", NULL, "_About", "<control>a", "Show information about program"},
};

class MainMenuTest : public ::testing::Test {
protected:
    // The tests build no menu themselves: they take the UI manager and the action group as they
    // stand after this call.
    void SetUp() override { play_environment(); }
    void TearDown() override { leave_play_environment(); }
};

// Building a `std::string` from NULL is undefined, so NULL gets a text of its own. This also keeps
// a missing property distinct from an empty one.
std::string str(const gchar *s) { return s ? s : "(none)"; }

// The items a menu shows, as action names; "-" for a separator, "tearoff"
// for a tear-off. Items the menu holds hidden (GTK keeps a hidden tear-off
// in every menu) are not listed.
std::vector<std::string> items_of(const char *menu_path)
{
    // The path names the item in the bar; the entries are children of its submenu, not of the
    // item.
    GtkWidget *item = gtk_ui_manager_get_widget(menu_get_ui_manager(), menu_path);
    GtkWidget *menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item));
    std::vector<std::string> names;
    // The list is a fresh copy that must be freed, while the widgets in it still belong to the
    // menu.
    GList *children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList *l = children; l; l = l->next) {
        GtkWidget *w = GTK_WIDGET(l->data);
        // This reads the widget's own visible flag, so the menu need not be popped up.
        if (!GTK_WIDGET_VISIBLE(w))
            continue;
        if (GTK_IS_TEAROFF_MENU_ITEM(w))
            names.push_back("tearoff");
        else if (GTK_IS_SEPARATOR_MENU_ITEM(w))
            names.push_back("-");
        else if (GtkAction *a = gtk_widget_get_action(w))
            names.push_back(gtk_action_get_name(a));
    }
    g_list_free(children);
    return names;
}

TEST_F(MainMenuTest, ActionsCarryTheirLabelsStockIdsAccelsAndTooltips)
{
    GtkActionGroup *group = menu_get_action_group();
    EXPECT_STREQ(gtk_action_group_get_name(group), "MenuActions");
    GList *all = gtk_action_group_list_actions(group);
    // With the lookup of each table name below, an equal count also rules out actions the table
    // does not know.
    EXPECT_EQ(g_list_length(all), G_N_ELEMENTS(actions));
    g_list_free(all);
    for (const ActionCase &c : actions) {
        GtkAction *a = gtk_action_group_get_action(group, c.name);
        ASSERT_NE(a, nullptr) << c.name;
        gchar *stock = NULL, *label = NULL, *tooltip = NULL;
        // `g_object_get` hands out copies of the strings, hence the `g_free` calls below, which
        // accept NULL.
        g_object_get(a, "stock-id", &stock, "label", &label, "tooltip", &tooltip, NULL);
        EXPECT_EQ(str(stock), str(c.stock)) << c.name;
        EXPECT_EQ(str(label), str(c.label)) << c.name;
        EXPECT_EQ(str(tooltip), str(c.tooltip)) << c.name;
        g_free(stock);
        g_free(label);
        g_free(tooltip);
        const std::string path = std::string("<Actions>/MenuActions/") + c.name;
        EXPECT_STREQ(gtk_action_get_accel_path(a), path.c_str()) << c.name;
        // Zeroed first because the lookup leaves the key untouched for an unknown path. An action
        // without an accelerator then reads as key 0, and one that should have an accelerator
        // fails the comparison.
        GtkAccelKey key = {};
        gtk_accel_map_lookup_entry(path.c_str(), &key);
        if (!c.accel) {
            EXPECT_EQ(key.accel_key, 0u) << c.name;
        } else {
            guint want_key;
            GdkModifierType want_mods;
            // Parsing gives numbers to compare: "<control>n" becomes the key n with the control
            // modifier, "F1" a key with no modifier.
            gtk_accelerator_parse(c.accel, &want_key, &want_mods);
            EXPECT_EQ(key.accel_key, want_key) << c.name;
            EXPECT_EQ(key.accel_mods, want_mods) << c.name;
        }
    }
}

// What the menus show: every menu and item carries its table label as it
// stands, mnemonic included, not a translation and not a stock item's label.
TEST_F(MainMenuTest, MenusShowTheTableTextsUnchanged)
{
    std::vector<std::string> seen;
    // A failed ASSERT in here leaves only the lambda, so the walk goes on with the next item.
    auto check = [&](GtkWidget *item) {
        GtkAction *a = gtk_widget_get_action(item);
        // Entries without an action, such as tear-offs, have no table text and are not counted.
        if (!a)
            return;
        const std::string name = gtk_action_get_name(a);
        seen.push_back(name);
        const ActionCase *c = NULL;
        for (const ActionCase &k : actions)
            if (name == k.name)
                c = &k;
        ASSERT_NE(c, nullptr) << name;
        GtkWidget *label = gtk_bin_get_child(GTK_BIN(item));
        ASSERT_TRUE(GTK_IS_LABEL(label)) << name;
        // `gtk_label_get_label` keeps the underscore, "_New", where `gtk_label_get_text` would
        // give "New".
        EXPECT_EQ(str(gtk_label_get_label(GTK_LABEL(label))), c->label) << name;
        EXPECT_TRUE(gtk_label_get_use_underline(GTK_LABEL(label))) << name;
    };
    GtkWidget *bar = gtk_ui_manager_get_widget(menu_get_ui_manager(), "/MainMenu");
    ASSERT_NE(bar, nullptr);
    GList *menus = gtk_container_get_children(GTK_CONTAINER(bar));
    for (GList *m = menus; m; m = m->next) {
        check(GTK_WIDGET(m->data));
        GtkWidget *sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(m->data));
        // An item without a submenu yields an empty list, which the loop and `g_list_free` both
        // accept.
        GList *items = sub ? gtk_container_get_children(GTK_CONTAINER(sub)) : NULL;
        for (GList *i = items; i; i = i->next)
            check(GTK_WIDGET(i->data));
        g_list_free(items);
    }
    g_list_free(menus);
    // Titles and items both went through `check`: 4 + 10 = 14.
    EXPECT_EQ(seen.size(), G_N_ELEMENTS(actions));
}

TEST_F(MainMenuTest, MenusBeginWithATearOffAndHoldTheirItems)
{
    using V = std::vector<std::string>;
    // Whole lists are compared, so a changed order or a lost separator fails as well as a missing
    // item.
    EXPECT_EQ(items_of("/MainMenu/GameMenu"),
              (V{"tearoff", "New", "Rules", "-", "Save", "Load", "-", "HallOfFame", "-", "Quit"}));
    EXPECT_EQ(items_of("/MainMenu/EditMenu"), (V{"tearoff", "Undo"}));
    EXPECT_EQ(items_of("/MainMenu/SettingsMenu"), (V{"tearoff", "Preferences"}));
    EXPECT_EQ(items_of("/MainMenu/HelpMenu"), (V{"tearoff", "RulesHelp", "-", "About"}));
    GtkWidget *bar = gtk_ui_manager_get_widget(menu_get_ui_manager(), "/MainMenu");
    EXPECT_TRUE(GTK_IS_MENU_BAR(bar));
    // Holds only if the bar is packed somewhere inside the main window.
    EXPECT_EQ(gtk_widget_get_toplevel(bar), mw_get_window());
}

TEST_F(MainMenuTest, SensitivitySetters)
{
    // Switched on first, so that the FALSE by path below is a real change.
    GtkWidget *undo = gtk_ui_manager_get_widget(menu_get_ui_manager(), "/MainMenu/EditMenu/Undo");
    menu_set_sensitive_undo(TRUE);
    EXPECT_TRUE(GTK_WIDGET_SENSITIVE(undo));
    menu_set_sensitive("/MainMenu/EditMenu/Undo", FALSE);
    EXPECT_FALSE(GTK_WIDGET_SENSITIVE(undo));

    menu_set_sensitive_all(FALSE);
    GtkActionGroup *group = menu_get_action_group();
    for (const ActionCase &c : actions)
        EXPECT_FALSE(gtk_action_is_sensitive(gtk_action_group_get_action(group, c.name))) << c.name;
    GtkWidget *game = gtk_ui_manager_get_widget(menu_get_ui_manager(), "/MainMenu/GameMenu");
    // The IS_ form also takes the parents' state into account, unlike `GTK_WIDGET_SENSITIVE`
    // above, which reads the widget's own flag.
    EXPECT_FALSE(GTK_WIDGET_IS_SENSITIVE(game));
    menu_set_sensitive_all(TRUE);
    // Undo must come back too, although it was switched off by its path before.
    for (const ActionCase &c : actions)
        EXPECT_TRUE(gtk_action_is_sensitive(gtk_action_group_get_action(group, c.name))) << c.name;
    EXPECT_TRUE(GTK_WIDGET_IS_SENSITIVE(game));
}

} // namespace
