/*
 * Drives the game's main window for tests and reads back the pixels it draws. The shared theme
 * paints flat colours, so a sampled pixel can be compared with the colour functions.
 * play_environment has to come first: it sets up the directory, theme and window that the other
 * helpers rely on. A play test runs start_classic_play, perhaps load_board, sends input, samples
 * cells and ends with leave_play_environment. Directory, theme and window outlast a single test,
 * so entering and leaving reset the state around them.
 */
#include "play_support.h"

#include <glib/gstdio.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "game.h"
#include "gfx.h"
#include "gfx_turn.h"
#include "gui_support.h"
#include "mainwin.h"
#include "mainwin_play.h"
#include "prefs.h"
#include "prefsdialog.h"
#include "scores.h"
#include "theme.h"
#include "tempdir.h"

namespace {

// Made by the first play_environment, removed when the process ends.
std::unique_ptr<TempDir> tmp;
std::string dir;
// Doubles as the first-call flag of play_environment. It stays allocated between tests: leaving
// clears current_theme, and the next play_environment points it here again.
MarlTheme *fixture = NULL;

MarlImage solid_image(gint size, Rgb c)
{
    GdkPixbuf *pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, size, size);
    // The colour is packed as RGBA with red in the top byte: {40, 40, 40} becomes 0x282828ff. The
    // pixbuf has no alpha channel, so the low byte has no effect.
    gdk_pixbuf_fill(pb, (guint32(c.r) << 24) | (guint32(c.g) << 16) | (guint32(c.b) << 8) | 0xff);
    return MarlImage{pb, size, size};
}

// A failed read gives black, which no fixture picture uses (their green is 40, 50 or 100), so a
// comparison with a fixture colour still fails.
Rgb read_pixel(GdkDrawable *d, gint x, gint y)
{
    GdkPixbuf *pb = gdk_pixbuf_get_from_drawable(NULL, d, gdk_drawable_get_colormap(d), x, y, 0, 0, 1, 1);
    if (!pb)
        return Rgb{0, 0, 0};
    const guchar *p = gdk_pixbuf_get_pixels(pb);
    Rgb c{p[0], p[1], p[2]};
    g_object_unref(pb);
    return c;
}

} // namespace

Rgb fixture_cell_rgb() { return {40, 40, 40}; }
// Red tells the colour and blue the phase: colour 2 in phase 1 is {40, 100, 40}. Both must fit a
// byte, which holds up to colour 12 and phase 6; phase 7 would wrap from 280 to 24.
Rgb fixture_ball_rgb(gint colour, gint phase) { return {guchar(colour * 20), 100, guchar(phase * 40)}; }
Rgb fixture_small_rgb(gint colour) { return {guchar(colour * 20), 50, 0}; }

// The tint goes into the blue of the cell and still images, not of the jump or small ones. The
// caller owns the theme and must not free it while current_theme or the preview still uses it.
MarlTheme *make_fixture_theme(gint colours, gint cell, gint ball, const std::vector<gint> &delays,
                              guchar tint)
{
    MarlTheme *t = g_new0(MarlTheme, 1);
    Rgb cell_rgb = fixture_cell_rgb();
    cell_rgb.b = guchar(cell_rgb.b + tint);
    t->emptycell = solid_image(cell, cell_rgb);
    t->numballs = colours;
    t->balls = g_new0(MarlBall, colours);
    for (gint c = 1; c <= colours; c++) {
        MarlBall &b = t->balls[c - 1];
        Rgb still = fixture_ball_rgb(c, 0);
        still.b = guchar(still.b + tint);
        b.ball = solid_image(ball, still);
        b.small = solid_image(4, fixture_small_rgb(c));
        b.jumpphases = gint(delays.size());
        b.jump = g_new0(MarlImage, b.jumpphases);
        b.delays = g_new0(gint, b.jumpphases);
        for (gint k = 0; k < b.jumpphases; k++) {
            b.jump[k] = solid_image(ball, fixture_ball_rgb(c, k + 1));
            b.delays[k] = delays[size_t(k)];
        }
    }
    return t;
}

// Each call renews HOME, score file and theme, while directory, fixture and window are built once.
// The theme is made current before the preview is drawn, because drawing takes its pictures from
// current_theme.
void play_environment()
{
    if (!fixture) {
        tmp = std::make_unique<TempDir>("quorb-play-XXXXXX");
        dir = tmp->path();
        fixture = make_fixture_theme(9, 10, 6, {100, 300});
    }
    // Other suites point HOME and the score file elsewhere and back.
    g_setenv("HOME", dir.c_str(), TRUE);
    scores_set_file((dir + "/scores").c_str());
    current_theme = fixture;
    // The preview shows the fixture's pictures, whatever the last test left
    // in it, so that the window has the same size in every test.
    draw_next_balls();
    if (!mw_get_da()) {
        // As start-up does it. The window lives for the rest of the process;
        // other suites leave it alone.
        rules_set(9, 9, 7, 3, 5);
        mw_start_first_game(0);
    }
    // Without a window manager every window opens at (0, 0): no other
    // window may cover the board when a test reads the window's pixels.
    close_dialogs();
    gdk_window_raise(mw_get_window()->window);
    settle_board();
}

// Polls about every 2 ms for up to 2 seconds. A timeout is not reported here, so a window that
// never settles may show up as a wrong pixel or size in the test.
void settle_board()
{
    GtkWidget *da = mw_get_da();
    const gint64 until = g_get_monotonic_time() + 2 * G_USEC_PER_SEC;
    for (;;) {
        // The sync waits until the X server has handled the requests sent so far; events they
        // caused can then be pumped in the same pass.
        gdk_display_sync(gdk_display_get_default());
        pump_events();
        GtkRequisition req;
        gtk_widget_size_request(da, &req);
        gint w = 0, h = 0;
        if (da->window)
            gdk_drawable_get_size(da->window, &w, &h);
        // The X window must have the size GTK allocated, and that may exceed the request but not
        // fall short of it. A queued resize or waiting event could still change the sizes, so
        // another pass follows.
        const bool settled = GTK_WIDGET_MAPPED(da) && da->window && gdk_window_is_viewable(da->window)
                             && w == da->allocation.width && h == da->allocation.height
                             && da->allocation.width >= req.width && da->allocation.height >= req.height
                             && !GTK_CONTAINER(mw_get_window())->need_resize && !gtk_events_pending();
        if (settled || g_get_monotonic_time() > until)
            break;
        g_usleep(2000);
    }
    gdk_display_sync(gdk_display_get_default());
    pump_events();
}

const std::string &play_dir() { return dir; }

// fputs adds no line end, so each string has to bring its own newline.
void write_score_file(const std::vector<std::string> &lines)
{
    FILE *f = fopen((dir + "/scores").c_str(), "w");
    for (const std::string &l : lines)
        fputs(l.c_str(), f);
    fclose(f);
}

void remove_score_file() { g_unlink((dir + "/scores").c_str()); }

Rgb pixmap_pixel(gint x, gint y) { return read_pixel(gfx_get_board_pixmap(), x, y); }
Rgb window_pixel(gint x, gint y) { return read_pixel(mw_get_da()->window, x, y); }

// Samples half a cell past the cell's corner: with 10-pixel cells, (6, 1) is read at (65, 15). A
// centred 6-pixel ball covers offsets 2 to 7, so the sample hits it.
Rgb cell_pixel(gint cx, gint cy)
{
    return pixmap_pixel(cx * theme_get_width() + theme_get_width() / 2, cy * theme_get_height() + theme_get_height() / 2);
}

Rgb window_cell_pixel(gint cx, gint cy)
{
    return window_pixel(cx * theme_get_width() + theme_get_width() / 2, cy * theme_get_height() + theme_get_height() / 2);
}

// Calls the handler directly instead of queueing the event, so it has run by the time this
// returns. The remaining event fields are zero, which means no modifier keys.
void press_key(guint keyval)
{
    GdkEvent ev = {};
    ev.key.type = GDK_KEY_PRESS;
    ev.key.window = mw_get_window()->window;
    ev.key.keyval = keyval;
    mw_input_event(mw_get_window(), &ev, NULL);
}

void press_button(guint button, gdouble x, gdouble y, GdkEventType type)
{
    GdkEvent ev = {};
    ev.button.type = type;
    ev.button.window = mw_get_da()->window;
    ev.button.button = button;
    ev.button.x = x;
    ev.button.y = y;
    mw_input_event(mw_get_da(), &ev, NULL);
}

void close_dialogs()
{
    // Destroying one window may take others of the list with it (a dialog's
    // tear-offs, a window's menus): hold them all until the loop is done.
    GList *tops = gtk_window_list_toplevels();
    for (GList *l = tops; l; l = l->next)
        g_object_ref(l->data);
    for (GList *l = tops; l; l = l->next) {
        GtkWidget *w = GTK_WIDGET(l->data);
        if (w != mw_get_window() && GTK_WINDOW(w)->type == GTK_WINDOW_TOPLEVEL)
            gtk_widget_destroy(w);
    }
    for (GList *l = tops; l; l = l->next)
        g_object_unref(l->data);
    g_list_free(tops);
    gdk_display_sync(gdk_display_get_default());
    pump_events();
}

void release_preview()
{
    const gint64 until = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
    while (preferences_redraw_pending() && g_get_monotonic_time() < until)
        pump_events(5);
    // EXPECT rather than ASSERT, so the preview is emptied even after a timeout.
    EXPECT_FALSE(preferences_redraw_pending()) << "the preview refresh of an Apply never ran";
    MarlTheme *const kept = current_theme;
    current_theme = NULL;
    draw_next_balls();
    current_theme = kept;
}

void start_classic_play()
{
    play_environment();
    write_score_file({});
    pref_set_show_hints(1);
    timer_set_limit(-1);
    lock_actions(FALSE);
    game_set_hi_score(0);
    // The preview as the last test left it, whatever the rules say now.
    const gint old = gfx_get_next_image_count();
    rules_set(9, 9, 7, 3, 5);
    reinit_board(NULL, NULL, 0, old);
    set_cursor(0, 0);
    // The window takes the board's size and shows it before a test looks.
    settle_board();
}

// The first row gives the width, so there must be at least one row and all need the same length.
// Cells are stored row after row: on a board 9 wide, (8, 1) is index 17.
void load_board(const std::vector<std::string> &rows, const std::vector<gint> &next, gint score,
                gint destroy)
{
    // Read before rules_set replaces it: reinit_board is given the next count from before the
    // change.
    const gint old = rules_get_next();
    rules_set(gint(rows[0].size()), gint(rows.size()), 7, gint(next.size()), destroy);
    std::vector<gint> cells;
    for (const std::string &r : rows)
        for (char ch : r)
            cells.push_back(ch == '.' ? 0 : ch - '0');
    reinit_board(cells.data(), next.data(), score, old);
}

void leave_play_environment()
{
    stop_jump();
    timer_set_limit(-1);
    lock_actions(FALSE);
    close_dialogs();
    // The fixture must still be current here, because a pending refresh draws from current_theme;
    // the pointer is cleared afterwards.
    release_preview();
    current_theme = NULL;
    rules_set(9, 9, 7, 3, 5);
}

void install_shipped_themes()
{
    const gchar *src = g_getenv("QUORB_TEST_SRCDIR");
    ASSERT_NE(src, nullptr) << "QUORB_TEST_SRCDIR is not set";
    const std::string themes = dir + "/.quorb/themes";
    ASSERT_EQ(g_mkdir_with_parents(themes.c_str(), 0755), 0);
    const std::string shipped = std::string(src) + "/data/themes/";
    gchar **names = theme_get_available_in(NULL, shipped.c_str());
    for (gchar **n = names; *n; n++) {
        const std::string link = themes + "/" + *n;
        // symlink fails on a name already taken, so existing links are skipped and a second call
        // in the same process passes.
        if (!g_file_test(link.c_str(), G_FILE_TEST_EXISTS)) {
            EXPECT_EQ(symlink((shipped + *n).c_str(), link.c_str()), 0) << link;
        }
    }
    g_strfreev(names);
}

void choose_theme_in_preferences(const char *theme, const char *button, std::string *listed)
{
    preferences_dialog(NULL, NULL);
    pump_events();
    GtkWidget *window = find_window_titled("Preferences");
    ASSERT_NE(window, nullptr);
    std::vector<GtkWidget *> views = find_descendants(window, GTK_TYPE_TREE_VIEW);
    ASSERT_EQ(views.size(), 1u);
    GtkTreeView *view = GTK_TREE_VIEW(views[0]);
    GtkTreeModel *model = gtk_tree_view_get_model(view);
    GtkTreeIter iter;
    bool found = false;
    // After a match iter still advances once before found ends the loop. The cursor is set by
    // then, and iter is not used again.
    for (gboolean ok = gtk_tree_model_get_iter_first(model, &iter); ok && !found;
         ok = gtk_tree_model_iter_next(model, &iter)) {
        gchar *name = NULL;
        gtk_tree_model_get(model, &iter, 0, &name, -1);
        if ((found = g_strcmp0(name, theme) == 0)) {
            GtkTreePath *path = gtk_tree_model_get_path(model, &iter);
            gtk_tree_view_set_cursor(view, path, NULL, FALSE);
            gtk_tree_path_free(path);
        }
        g_free(name);
    }
    ASSERT_TRUE(found) << theme << " is not listed";
    GtkWidget *b = find_button(window, button);
    ASSERT_NE(b, nullptr) << button;
    gtk_button_clicked(GTK_BUTTON(b));
    pump_events();
    if (listed) {
        listed->clear();
        GtkTreeModel *m = NULL;
        GtkTreeIter at;
        gchar *name = NULL;
        // The window is looked up again first: if the button closed it, view is gone too and must
        // not be touched. name then stays null and listed stays empty.
        if (find_window_titled("Preferences")
            && gtk_tree_selection_get_selected(gtk_tree_view_get_selection(view), &m, &at))
            gtk_tree_model_get(m, &at, 0, &name, -1);
        if (name)
            *listed = name;
        g_free(name);
    }
    if (GtkWidget *still = find_window_titled("Preferences"))
        gtk_button_clicked(GTK_BUTTON(find_button(still, "Cancel")));
    pump_events();
    ASSERT_EQ(find_window_titled("Preferences"), nullptr);
}
