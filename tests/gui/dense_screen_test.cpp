// A high-density screen (ctest's gui_dense_screen_tests: 3840 x 2160 at 280
// dpi), where GTK lays text out in a font of some 39 pixels but sizes much
// else in fixed pixels: the Preferences window's theme list and check
// boxes, and the name dialog.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gtkutils.h"
#include "gui_support.h"
#include "halloffame.h"
#include "play_support.h"
#include "prefs.h"
#include "prefsdialog.h"

namespace {

// The names the theme list holds, in its order.
std::vector<std::string> theme_rows(GtkTreeView *view)
{
    std::vector<std::string> names;
    GtkTreeModel *model = gtk_tree_view_get_model(view);
    GtkTreeIter iter;
    for (gboolean ok = gtk_tree_model_get_iter_first(model, &iter); ok; ok = gtk_tree_model_iter_next(model, &iter)) {
        gchar *name = NULL;
        gtk_tree_model_get(model, &iter, 0, &name, -1);
        names.push_back(name ? name : "");
        g_free(name);
    }
    return names;
}

class DenseScreenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dpi_ = ut_screen_dpi(gdk_screen_get_default());
        if (dpi_ < PREF_DENSE_SCREEN_DPI)
            GTEST_SKIP() << "needs a screen of " << PREF_DENSE_SCREEN_DPI << " dpi or more (ctest's gui_dense_screen_tests)";
        ASSERT_GT(ut_font_pixel_size(), 30) << "the font follows the screen";
        play_environment();
        ASSERT_NO_FATAL_FAILURE(install_shipped_themes());
    }
    void TearDown() override
    {
        if (IsSkipped())
            return;
        close_dialogs();
        leave_play_environment();
    }

    GtkWidget *open_preferences()
    {
        preferences_dialog(NULL, NULL);
        pump_events(50);
        return find_window_titled("Preferences");
    }

    gdouble dpi_ = 0;
};

TEST_F(DenseScreenTest, TheThemeListShowsFourRowsWithTheSelectedOneInView)
{
    // Each of the four shipped themes selected in turn: every row is in
    // view, the selected one with the others.
    for (const char *theme : {"Big", "Small", "Symbols", "Huge"}) {
        SCOPED_TRACE(theme);
        pref_set_theme_name(theme);
        GtkWidget *window = open_preferences();
        ASSERT_NE(window, nullptr);
        std::vector<GtkWidget *> views = find_descendants(window, GTK_TYPE_TREE_VIEW);
        ASSERT_EQ(views.size(), 1u);
        GtkTreeView *view = GTK_TREE_VIEW(views[0]);
        const std::vector<std::string> names = theme_rows(view);
        const int rows = int(names.size());
        ASSERT_EQ(rows, 4);
        GdkRectangle visible;
        gtk_tree_view_get_visible_rect(view, &visible);
        for (int i = 0; i < rows; i++) {
            GtkTreePath *path = gtk_tree_path_new_from_indices(i, -1);
            GdkRectangle cell;
            gtk_tree_view_get_background_area(view, path, gtk_tree_view_get_column(view, 0), &cell);
            gtk_tree_path_free(path);
            gint top = 0;
            gtk_tree_view_convert_bin_window_to_tree_coords(view, 0, cell.y, NULL, &top);
            EXPECT_GE(top, visible.y) << "row " << i;
            EXPECT_LE(top + cell.height, visible.y + visible.height) << "row " << i;
        }
        const int selected = selected_row(view);
        ASSERT_GE(selected, 0);
        EXPECT_EQ(names[size_t(selected)], theme);
        gtk_widget_destroy(window);
    }
}

TEST_F(DenseScreenTest, CheckBoxesAreAsLargeOnTheScreenAsOnAPlainOne)
{
    GtkWidget *window = open_preferences();
    ASSERT_NE(window, nullptr);
    std::vector<GtkWidget *> checks = find_descendants(window, GTK_TYPE_CHECK_BUTTON);
    ASSERT_EQ(checks.size(), 2u);
    // GTK's 13 pixels are 3.4 mm at 96 dpi.
    for (GtkWidget *check : checks) {
        gint size = 0;
        gtk_widget_style_get(check, "indicator-size", &size, NULL);
        EXPECT_GE(size * 25.4 / dpi_, 3.0) << size << " pixels";
    }
}

TEST_F(DenseScreenTest, TheNameDialogIsWideEnoughForItsTitleBar)
{
    input_name_dialog();
    pump_events(50);
    std::vector<GtkWindow *> dialogs = find_windows("quorb_Inputname");
    ASSERT_EQ(dialogs.size(), 1u);
    GtkWidget *dialog = GTK_WIDGET(dialogs[0]);
    // The title (the program's name) in the dialog's font, and a title bar's
    // buttons beside it.
    PangoLayout *layout = gtk_widget_create_pango_layout(dialog, g_get_application_name());
    gint title_w = 0, title_h = 0;
    pango_layout_get_pixel_size(layout, &title_w, &title_h);
    g_object_unref(layout);
    EXPECT_GE(dialog->allocation.width, title_w + 4 * title_h);
    gtk_widget_destroy(dialog);
}

} // namespace
