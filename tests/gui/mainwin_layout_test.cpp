// The main window on a real screen: boards larger than the screen are
// scrolled, boards that fit keep the plain layout, and the status row keeps
// its size whatever the scores.
#include <gtest/gtest.h>
#include <gdk/gdkkeysyms.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "game.h"
#include "gfx.h"
#include "gfx_turn.h"
#include "gui_support.h"
#include "mainmenu.h"
#include "mainwin.h"
#include "mainwin_play.h"
#include "play_support.h"
#include "prefs.h"
#include "prefsdialog.h"
#include "theme.h"

namespace {

// The screen these tests are written for; ctest gives them an X server of
// this size.
constexpr gint kScreenW = 1280, kScreenH = 1024;

std::vector<std::string> shipped_theme_names()
{
    std::vector<std::string> names;
    const gchar *src = g_getenv("QUORB_TEST_SRCDIR");
    if (!src)
        return names;
    gchar **all = theme_get_available_in(NULL, (std::string(src) + "/data/themes/").c_str());
    for (gchar **n = all; *n; n++)
        names.push_back(*n);
    g_strfreev(all);
    return names;
}

bool is_inside(GtkWidget *widget, GtkWidget *ancestor)
{
    for (GtkWidget *w = widget; w; w = gtk_widget_get_parent(w))
        if (w == ancestor)
            return true;
    return false;
}

class MainWindowLayoutTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const gchar *src = g_getenv("QUORB_TEST_SRCDIR");
        rules_set_colors(12);
        for (const std::string &name : shipped_theme_names())
            themes_[name] = theme_load_from_dir((std::string(src) + "/data/themes/" + name + "/").c_str());
        rules_set(9, 9, 7, 3, 5);
    }
    static void TearDownTestSuite()
    {
        for (auto &[name, theme] : themes_)
            theme_free(theme);
        themes_.clear();
    }

    void SetUp() override
    {
        GdkScreen *screen = gdk_screen_get_default();
        if (gdk_screen_get_width(screen) != kScreenW || gdk_screen_get_height(screen) != kScreenH)
            GTEST_SKIP() << "needs a " << kScreenW << "x" << kScreenH << " screen (ctest's gui_screen_tests)";
        ASSERT_FALSE(themes_.empty()) << "QUORB_TEST_SRCDIR is not set";
        play_environment();
        write_score_file({});
    }
    void TearDown() override
    {
        // The play tests expect the classic board with their fixture theme.
        play_environment();
        const gint old = rules_get_next();
        rules_set(9, 9, 7, 3, 5);
        reinit_board(NULL, NULL, 0, old);
        settle_board();
        leave_play_environment();
    }

    // Makes the named theme current as the Preferences window does.
    void use_theme(const std::string &name)
    {
        ASSERT_TRUE(themes_.count(name) && themes_[name]) << name;
        current_theme = themes_[name];
        draw_next_balls();
        init_board_area(0, TRUE);
        settle_board();
    }

    // A new game on a board of w x h cells, as a change of rules makes it.
    void use_board(gint w, gint h, const std::vector<gint> *balls = NULL)
    {
        const gint old = rules_get_next();
        rules_set(w, h, 7, 3, 5);
        if (balls) {
            const std::vector<gint> next = {1, 2, 3};
            reinit_board(balls->data(), next.data(), 0, old);
        } else {
            reinit_board(NULL, NULL, 0, old);
        }
        settle_board();
    }

    static std::map<std::string, MarlTheme *> themes_;
};

std::map<std::string, MarlTheme *> MainWindowLayoutTest::themes_;

TEST_F(MainWindowLayoutTest, BoardsLargerThanTheScreenAreScrolledOthersKeepThePlainLayout)
{
    struct Case {
        gint w, h;
        const char *theme;
        bool hbar, vbar; // the scroll bars shown; none: the plain layout
    };
    const Case cases[] = {
        {9, 9, "Big", false, false},     {9, 9, "Small", false, false},  {9, 9, "Symbols", false, false},
        {30, 30, "Big", true, true},     {30, 30, "Small", false, false}, {99, 99, "Small", true, true},
        {99, 99, "Symbols", true, true}, {30, 9, "Big", true, false},    {9, 30, "Big", false, true},
        {20, 20, "Big", false, true},    {9, 9, "Huge", false, false},   {13, 9, "Huge", false, false},
        {14, 9, "Huge", true, false},    {99, 99, "Huge", true, true},   {9, 9, "Big", false, false},
    };
    GtkWidget *window = mw_get_window();
    GtkWidget *da = mw_get_da();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " " + c.theme);
        ASSERT_NO_FATAL_FAILURE(use_theme(c.theme));
        use_board(c.w, c.h);
        const gint board_w = c.w * theme_get_width(), board_h = c.h * theme_get_height();

        // The board area keeps exactly the board's size, in either layout.
        EXPECT_EQ(da->allocation.width, board_w);
        EXPECT_EQ(da->allocation.height, board_h);
        EXPECT_LE(window->allocation.width, kScreenW);
        EXPECT_LE(window->allocation.height, kScreenH);

        GtkWidget *scroller = mw_get_board_scroller();
        if (c.hbar || c.vbar) {
            ASSERT_NE(scroller, nullptr);
            EXPECT_TRUE(is_inside(da, scroller));
            EXPECT_TRUE(gtk_window_get_resizable(GTK_WINDOW(window)));
            GtkScrolledWindow *sw = GTK_SCROLLED_WINDOW(scroller);
            EXPECT_EQ(bool(GTK_WIDGET_VISIBLE(sw->hscrollbar)), c.hbar);
            EXPECT_EQ(bool(GTK_WIDGET_VISIBLE(sw->vscrollbar)), c.vbar);
            // As large as the screen allows in each scrolled direction.
            if (c.hbar) {
                EXPECT_EQ(window->allocation.width, kScreenW);
            }
            if (c.vbar) {
                EXPECT_EQ(window->allocation.height, kScreenH);
            }
        } else {
            EXPECT_EQ(scroller, nullptr);
            EXPECT_FALSE(gtk_window_get_resizable(GTK_WINDOW(window)));
            // The board area sits in its row right in the window's column, and
            // the window is as large as its rows ask, spaced and padded as built.
            GtkWidget *row = gtk_widget_get_parent(da);
            GtkWidget *column = gtk_widget_get_parent(row);
            ASSERT_TRUE(GTK_IS_HBOX(row));
            ASSERT_TRUE(GTK_IS_VBOX(column));
            EXPECT_EQ(gtk_widget_get_parent(column), window);
            gint rows_h = 0, rows_w = board_w + 20;
            GList *children = gtk_container_get_children(GTK_CONTAINER(column));
            for (GList *i = children; i && i->data != row; i = i->next) {
                GtkRequisition req;
                gtk_widget_size_request(GTK_WIDGET(i->data), &req);
                rows_h += req.height;
                rows_w = MAX(rows_w, req.width);
            }
            g_list_free(children);
            EXPECT_EQ(window->allocation.width, rows_w);
            EXPECT_EQ(window->allocation.height, rows_h + 3 * 5 + 20 + board_h);
        }
    }
}

// Publishes a work area as a window manager does (one desktop), or takes it away.
void set_work_area(const std::vector<glong> &area) { set_root_cardinals("_NET_WORKAREA", area); }

TEST_F(MainWindowLayoutTest, PublishedWorkAreaIsWhatTheWindowFits)
{
    ASSERT_NO_FATAL_FAILURE(use_theme("Big"));
    GtkWidget *window = mw_get_window();
    struct Case {
        std::vector<glong> area; // x, y, width, height
        const char *what;
    };
    // A panel below, a panel on the left.
    const Case cases[] = {{{0, 0, kScreenW, 900}, "panel below"}, {{100, 0, kScreenW - 100, kScreenH}, "panel left"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        set_work_area(c.area);
        use_board(30, 30);
        gint x, y;
        gdk_window_get_origin(window->window, &x, &y);
        EXPECT_EQ(window->allocation.width, gint(c.area[2]));
        EXPECT_EQ(window->allocation.height, gint(c.area[3]));
        // Kept on the area too.
        EXPECT_GE(x, gint(c.area[0]));
        EXPECT_GE(y, gint(c.area[1]));
        set_work_area({});
        use_board(9, 9);
    }
    gtk_window_move(GTK_WINDOW(window), 0, 0);
}

TEST_F(MainWindowLayoutTest, CursorAndNewSelectionAreScrolledIntoView)
{
    ASSERT_NO_FATAL_FAILURE(use_theme("Big"));
    std::vector<gint> balls(30 * 30, 0);
    balls[0] = 1;
    balls[30 * 30 - 1] = 2; // bottom right
    use_board(30, 30, &balls);
    ASSERT_NE(mw_get_board_scroller(), nullptr);
    GtkWidget *view = gtk_bin_get_child(GTK_BIN(mw_get_board_scroller()));
    GtkWidget *da = mw_get_da();
    const gint cw = theme_get_width(), ch = theme_get_height();
    // Whether cell (x, y) lies wholly within the visible part of the view.
    auto seen = [&](gint x, gint y) {
        settle_board();
        gint vx, vy;
        if (!gtk_widget_translate_coordinates(da, view, x * cw, y * ch, &vx, &vy))
            return false;
        return vx >= 0 && vy >= 0 && vx + cw <= view->allocation.width && vy + ch <= view->allocation.height;
    };
    ASSERT_TRUE(seen(0, 0));
    ASSERT_FALSE(seen(29, 29));

    for (gint i = 0; i < 29; i++)
        press_key(GDK_Down);
    EXPECT_TRUE(seen(0, 29)) << "the last row";
    for (gint i = 0; i < 29; i++)
        press_key(GDK_KP_Page_Up);
    EXPECT_TRUE(seen(29, 0)) << "the last column";
    EXPECT_FALSE(seen(29, 29));

    // A ball selected out of view (after the player scrolled away) comes into it.
    activate_cell(29, 29);
    EXPECT_TRUE(gfx_is_jumping());
    EXPECT_TRUE(seen(29, 29));
    activate_cell(0, 0);
    EXPECT_TRUE(seen(0, 0));
    // The view shows the board itself: the pixels there are the board's.
    EXPECT_EQ(window_cell_pixel(0, 0), cell_pixel(0, 0));
}

TEST_F(MainWindowLayoutTest, GrowingScoresMoveNothing)
{
    const gint scores[] = {0, 10, 100, 10000, 2147483647};
    GtkWidget *hi = mw_get_hi_score_label(), *user = mw_get_user_score_label();
    GtkWidget *row = gtk_widget_get_parent(hi);
    // Small first: its preview balls are lower than the labels, Big's higher.
    for (const char *name : {"Small", "Big", "Symbols", "Huge"}) {
        SCOPED_TRACE(name);
        ASSERT_NO_FATAL_FAILURE(use_theme(name));
        use_board(9, 9);
        gint preview_h = 0;
        for (gint i = 0; i < current_theme->numballs; i++)
            preview_h = MAX(preview_h, current_theme->balls[i].small.ysize);
        std::vector<gint> widths, board_x, board_y;
        for (gint score : scores) {
            mw_set_user_score(score);
            settle_board();
            EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(user))), "Your score: " + std::to_string(score));
            widths.push_back(mw_get_window()->allocation.width);
            board_x.push_back(mw_get_da()->allocation.x);
            board_y.push_back(mw_get_da()->allocation.y);
            // The whole text is shown: the label has at least the room it asks for.
            for (GtkWidget *label : {hi, user}) {
                PangoLayout *layout = gtk_label_get_layout(GTK_LABEL(label));
                gint w, h;
                pango_layout_get_pixel_size(layout, &w, &h);
                EXPECT_GE(label->allocation.width, w) << gtk_label_get_text(GTK_LABEL(label));
                EXPECT_GE(row->allocation.height, h);
            }
            EXPECT_GE(row->allocation.height, preview_h);
        }
        for (size_t i = 1; i < widths.size(); i++) {
            EXPECT_EQ(widths[i], widths[0]) << "score " << scores[i];
            EXPECT_EQ(board_x[i], board_x[0]) << "score " << scores[i];
            EXPECT_EQ(board_y[i], board_y[0]) << "score " << scores[i];
        }
        // No taller than it must be.
        GtkRequisition req;
        gtk_widget_size_request(hi, &req);
        EXPECT_EQ(row->allocation.height, MAX(preview_h, req.height));
    }
}

// A score label whose font changes is measured again at the next fit: the
// largest score still shows whole in the larger font, and the room shrinks
// back with the font (the sanitizer build sees each old measure freed).
TEST_F(MainWindowLayoutTest, AScoreFontChangedIsMeasuredAgainAtTheNextFit)
{
    ASSERT_NO_FATAL_FAILURE(use_theme("Big"));
    use_board(9, 9);
    GtkWidget *hi = mw_get_hi_score_label(), *user = mw_get_user_score_label();
    mw_set_user_score(2147483647);
    settle_board();
    const gint plain_w = user->allocation.width;
    for (const char *font : {"sans bold 30", "sans bold"}) {
        SCOPED_TRACE(font);
        PangoFontDescription *desc = pango_font_description_from_string(font);
        gtk_widget_modify_font(hi, desc);
        gtk_widget_modify_font(user, desc);
        pango_font_description_free(desc);
        use_board(9, 9); // a new game: the score is 0 and the window fitted anew
        mw_set_user_score(2147483647);
        settle_board();
        gint w, h;
        pango_layout_get_pixel_size(gtk_label_get_layout(GTK_LABEL(user)), &w, &h);
        EXPECT_GE(user->allocation.width, w);
    }
    EXPECT_EQ(user->allocation.width, plain_w);
}

TEST_F(MainWindowLayoutTest, WindowIsFirstShownWithTheLayoutItKeeps)
{
    // Twelve preview balls of "Big" make the status row far wider than a
    // board of 4 x 4 cells, which is centred in the wider row. The window is
    // started anew, as the program starts.
    current_theme = themes_["Big"];
    pref_set_show_hints(1);
    // The old window's menus go with it.
    gpointer old_menus = menu_get_ui_manager(), old_actions = menu_get_action_group();
    gpointer old_action = gtk_action_group_get_action(GTK_ACTION_GROUP(old_actions), "New");
    ASSERT_NE(old_action, nullptr);
    g_object_add_weak_pointer(G_OBJECT(old_menus), &old_menus);
    g_object_add_weak_pointer(G_OBJECT(old_actions), &old_actions);
    g_object_add_weak_pointer(G_OBJECT(old_action), &old_action);
    gtk_widget_destroy(mw_get_window());
    pump_events();
    ASSERT_EQ(mw_get_da(), nullptr);
    rules_set(4, 4, 7, 12, 5);
    mw_start_first_game(4321);
    EXPECT_EQ(old_menus, nullptr) << "the old menus are kept";
    EXPECT_EQ(old_actions, nullptr) << "the old actions are kept";
    EXPECT_EQ(old_action, nullptr) << "an old action is kept";
    for (gpointer *kept : {&old_menus, &old_actions, &old_action})
        if (*kept)
            g_object_remove_weak_pointer(G_OBJECT(*kept), kept);

    // The window is shown and the board drawn now; where the board lies at
    // this moment is where the player sees it first and points at it, and
    // the scores it shows are the ones it keeps.
    GtkWidget *window = mw_get_window(), *da = mw_get_da();
    ASSERT_TRUE(GTK_WIDGET_VISIBLE(window));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(mw_get_hi_score_label())), "Hi-score: 4321");
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(mw_get_user_score_label())), "Your score: 0");
    EXPECT_EQ(game_get_hi_score(), 4321);
    const GtkAllocation first_window = window->allocation, first_board = da->allocation;
    settle_board();
    EXPECT_EQ(gfx_get_next_image_count(), 12);
    EXPECT_GT(window->allocation.width, 2 * da->allocation.width) << "the case needs a row wider than the board";
    EXPECT_EQ(window->allocation.width, first_window.width);
    EXPECT_EQ(window->allocation.height, first_window.height);
    EXPECT_EQ(da->allocation.x, first_board.x);
    EXPECT_EQ(da->allocation.y, first_board.y);
    gint x = -1, y = -1;
    gdk_window_get_position(da->window, &x, &y);
    EXPECT_EQ(x, first_board.x);
    EXPECT_EQ(y, first_board.y);
    // The room held for the scores was measured in the labels' own font.
    mw_set_user_score(2147483647);
    settle_board();
    PangoLayout *layout = gtk_label_get_layout(GTK_LABEL(mw_get_user_score_label()));
    gint text_w, text_h;
    pango_layout_get_pixel_size(layout, &text_w, &text_h);
    EXPECT_GE(mw_get_user_score_label()->allocation.width, text_w);
    EXPECT_EQ(window->allocation.width, first_window.width);
}

} // namespace

namespace {

// However many next balls the rules allow, the window stays within the
// screen and shows every one of them: the preview takes more rows, and the
// status row grows to hold them. Few balls keep the one row.
TEST_F(MainWindowLayoutTest, ManyNextBallsWrapIntoRowsWithinTheScreen)
{
    struct Case {
        const char *theme;
        gint next;
        bool one_row;
    };
    const Case cases[] = {
        {"Big", 2, true}, {"Big", 3, true}, {"Big", 40, false}, {"Big", 99, false},
        {"Small", 99, false}, {"Symbols", 40, false}, {"Huge", 3, true}, {"Huge", 99, false}, {"Big", 3, true},
    };
    GtkWidget *window = mw_get_window();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.theme) + ", " + std::to_string(c.next) + " next balls");
        ASSERT_NO_FATAL_FAILURE(use_theme(c.theme));
        const gint old = rules_get_next();
        rules_set(9, 9, 7, c.next, 5);
        reinit_board(NULL, NULL, 0, old);
        settle_board();

        EXPECT_LE(window->allocation.width, kScreenW);
        EXPECT_LE(window->allocation.height, kScreenH);
        std::vector<GtkWidget *> images = find_descendants(mw_get_next_balls_box(), GTK_TYPE_IMAGE);
        ASSERT_EQ(gint(images.size()), rules_get_next());
        std::set<gint> rows;
        std::vector<GdkRectangle> seen;
        for (GtkWidget *img : images) {
            gint x = 0, y = 0;
            ASSERT_TRUE(gtk_widget_translate_coordinates(img, window, 0, 0, &x, &y));
            const GdkRectangle r{x, y, img->allocation.width, img->allocation.height};
            EXPECT_GE(r.x, 0);
            EXPECT_LE(r.x + r.width, window->allocation.width) << "a preview ball off the window";
            EXPECT_GT(r.width, 0);
            for (const GdkRectangle &o : seen)
                EXPECT_FALSE(gdk_rectangle_intersect(&r, &o, NULL)) << "two preview balls overlap";
            seen.push_back(r);
            rows.insert(r.y);
        }
        EXPECT_EQ(rows.size() == 1, c.one_row) << rows.size() << " rows";
        // Every row, the last and shorter one too, is centred on the same line.
        std::map<gint, std::pair<gint, gint>> spans; // row top: leftmost, rightmost pixel
        for (const GdkRectangle &r : seen) {
            auto [it, fresh] = spans.try_emplace(r.y, r.x, r.x + r.width);
            if (!fresh)
                it->second = {MIN(it->second.first, r.x), MAX(it->second.second, r.x + r.width)};
        }
        const gint middle = spans.begin()->second.first + spans.begin()->second.second;
        for (const auto &[top, span] : spans)
            EXPECT_NEAR(span.first + span.second, middle, 2) << "the row at " << top;
        // The labels and the board stay below the preview.
        gint board_y = 0, dummy = 0;
        ASSERT_TRUE(gtk_widget_translate_coordinates(mw_get_da(), window, 0, 0, &dummy, &board_y));
        for (const GdkRectangle &r : seen)
            EXPECT_LE(r.y + r.height, board_y);
    }
}

} // namespace

namespace {

// What a player sees of the main window's layout.
struct Layout {
    gint window_w = 0, window_h = 0;
    gint status_h = 0;
    std::vector<gint> row_lengths; // preview balls in each row, top to bottom
    bool scrolled = false;
    bool operator==(const Layout &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Layout &l)
{
    out << l.window_w << "x" << l.window_h << ", status row " << l.status_h << ", rows";
    for (gint n : l.row_lengths)
        out << " " << n;
    return out << (l.scrolled ? ", scrolled" : "");
}

Layout layout_now()
{
    settle_board();
    Layout l;
    GtkWidget *window = mw_get_window();
    l.window_w = window->allocation.width;
    l.window_h = window->allocation.height;
    l.status_h = gtk_widget_get_parent(mw_get_hi_score_label())->allocation.height;
    std::map<gint, gint> rows;
    for (GtkWidget *img : find_descendants(mw_get_next_balls_box(), GTK_TYPE_IMAGE)) {
        gint x = 0, y = 0;
        gtk_widget_translate_coordinates(img, window, 0, 0, &x, &y);
        rows[y]++;
    }
    for (const auto &[y, n] : rows)
        l.row_lengths.push_back(n);
    l.scrolled = mw_get_board_scroller() != nullptr;
    return l;
}

// The main window made anew, as the program starts, with the installed
// theme of that name and the rules in force.
void fresh_start(const char *theme)
{
    gtk_widget_destroy(mw_get_window());
    pump_events();
    theme_set_current(theme_load_named(theme));
    ASSERT_NE(current_theme, nullptr) << theme;
    pref_set_theme_name(theme);
    mw_start_first_game(0);
}

// A theme switch in the Preferences window leaves the main window, its
// preview rows and its status row exactly as a fresh start with the new
// theme lays them out, on the whole screen and on a smaller work area.
TEST_F(MainWindowLayoutTest, ThemeSwitchInPreferencesGivesTheLayoutOfAFreshStart)
{
    ASSERT_NO_FATAL_FAILURE(install_shipped_themes());
    pref_set_show_hints(1);
    // The fixture theme and the suite's themes stay with their owners.
    current_theme = NULL;
    const struct {
        std::vector<glong> area;
        const char *what;
    } screens[] = {{{}, "whole screen"}, {{0, 0, kScreenW, 900}, "panel below"}, {{0, 0, 1000, 760}, "smaller work area"}};
    const struct {
        const char *from, *to;
    } switches[] = {{"Small", "Big"}, {"Big", "Small"}};
    for (const auto &screen : screens) {
        SCOPED_TRACE(screen.what);
        set_work_area(screen.area);
        std::map<std::string, Layout> fresh;
        for (const char *theme : {"Small", "Big"}) {
            rules_set(60, 40, 7, 99, 5);
            ASSERT_NO_FATAL_FAILURE(fresh_start(theme));
            fresh[theme] = layout_now();
        }
        EXPECT_GT(fresh["Small"].row_lengths.size(), 1u) << "the case needs a wrapped preview";
        EXPECT_NE(fresh["Small"].row_lengths, fresh["Big"].row_lengths) << "the case needs rows that differ";
        for (const auto &sw : switches)
            for (const char *button : {"OK", "Apply"}) {
                SCOPED_TRACE(std::string(sw.from) + " -> " + sw.to + " by " + button);
                rules_set(60, 40, 7, 99, 5);
                ASSERT_NO_FATAL_FAILURE(fresh_start(sw.from));
                settle_board();
                ASSERT_NO_FATAL_FAILURE(choose_theme_in_preferences(sw.to, button));
                ASSERT_STREQ(pref_get_theme_name(), sw.to);
                const Layout now = layout_now();
                EXPECT_EQ(now, fresh[sw.to]);
                EXPECT_LE(now.window_w, screen.area.empty() ? kScreenW : gint(screen.area[2]));
                EXPECT_LE(now.window_h, screen.area.empty() ? kScreenH : gint(screen.area[3]));
                release_preview();
            }
    }
    set_work_area({});
    // The suite's fixture comes back in TearDown; the loaded theme is freed
    // once nothing shows it.
    MarlTheme *loaded = current_theme;
    play_environment();
    theme_free(loaded);
}

} // namespace

namespace {

// The window that just fits the work area keeps the plain layout; a pixel
// less room in either direction brings the scroll bar of that direction.
TEST_F(MainWindowLayoutTest, ScrollBarsComeOnlyWhenTheWindowWouldNotFit)
{
    ASSERT_NO_FATAL_FAILURE(use_theme("Big"));
    GtkWidget *window = mw_get_window();
    struct Case {
        const char *what;
        gint w, h;      // the board, in cells
        bool across;    // the room taken away across (else down)
    };
    // Boards whose size alone decides the window's in that direction.
    const Case cases[] = {{"as wide as the area", 20, 9, true}, {"as tall as the area", 9, 15, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        set_work_area({});
        use_board(c.w, c.h);
        ASSERT_EQ(mw_get_board_scroller(), nullptr) << "the case needs a board that fits the screen";
        const gint win_w = window->allocation.width, win_h = window->allocation.height;
        for (const gint less : {0, 1}) {
            SCOPED_TRACE(less);
            set_work_area({0, 0, c.across ? win_w - less : kScreenW, c.across ? kScreenH : win_h - less});
            use_board(c.w, c.h);
            GtkWidget *scroller = mw_get_board_scroller();
            if (less == 0) {
                EXPECT_EQ(scroller, nullptr) << "a window that fits exactly is scrolled";
                EXPECT_EQ(window->allocation.width, win_w);
                EXPECT_EQ(window->allocation.height, win_h);
                continue;
            }
            ASSERT_NE(scroller, nullptr);
            GtkScrolledWindow *sw = GTK_SCROLLED_WINDOW(scroller);
            EXPECT_EQ(bool(GTK_WIDGET_VISIBLE(sw->hscrollbar)), c.across);
            EXPECT_EQ(bool(GTK_WIDGET_VISIBLE(sw->vscrollbar)), !c.across);
            EXPECT_LE(window->allocation.width, c.across ? win_w - 1 : kScreenW);
            EXPECT_LE(window->allocation.height, c.across ? kScreenH : win_h - 1);
        }
        // Just the room the other way: the one bar takes it, and brings the
        // other bar.
        set_work_area({0, 0, c.across ? win_w - 1 : win_w, c.across ? win_h : win_h - 1});
        use_board(c.w, c.h);
        GtkWidget *scroller = mw_get_board_scroller();
        ASSERT_NE(scroller, nullptr);
        EXPECT_TRUE(GTK_WIDGET_VISIBLE(GTK_SCROLLED_WINDOW(scroller)->hscrollbar));
        EXPECT_TRUE(GTK_WIDGET_VISIBLE(GTK_SCROLLED_WINDOW(scroller)->vscrollbar));
        EXPECT_LE(window->allocation.width, win_w);
        EXPECT_LE(window->allocation.height, win_h);
        set_work_area({});
        use_board(9, 9);
    }
}

// A window that a larger board would push over an edge of the work area is
// moved back onto it, whichever edge that is.
TEST_F(MainWindowLayoutTest, WindowHangingOverOneEdgeIsMovedBackOntoTheArea)
{
    ASSERT_NO_FATAL_FAILURE(use_theme("Big"));
    GtkWidget *window = mw_get_window();
    struct Case {
        const char *what;
        gint x, y; // where the window stands before
        gint w, h; // the larger board
    };
    const Case cases[] = {
        {"the bottom edge", 40, 500, 9, 30},
        {"the right edge", 600, 30, 30, 9},
        {"both", 600, 500, 30, 30},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        use_board(9, 9);
        gtk_window_move(GTK_WINDOW(window), c.x, c.y);
        settle_board();
        use_board(c.w, c.h);
        ASSERT_NE(mw_get_board_scroller(), nullptr);
        gint x, y;
        gdk_window_get_origin(window->window, &x, &y);
        EXPECT_GE(x, 0);
        EXPECT_GE(y, 0);
        EXPECT_LE(x + window->allocation.width, kScreenW);
        EXPECT_LE(y + window->allocation.height, kScreenH);
        // Where it did not hang over, it stays.
        if (c.w == 9) {
            EXPECT_EQ(x, c.x);
        }
        if (c.h == 9) {
            EXPECT_EQ(y, c.y);
        }
    }
    use_board(9, 9);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    settle_board();
}

// A window the player made smaller keeps that size when a new game on a
// board of the same size is fitted; another board is fitted anew.
TEST_F(MainWindowLayoutTest, TheSizeThePlayerGaveStaysForABoardOfTheSameSize)
{
    ASSERT_NO_FATAL_FAILURE(use_theme("Big"));
    GtkWidget *window = mw_get_window();
    use_board(60, 60);
    ASSERT_NE(mw_get_board_scroller(), nullptr);
    const gint fitted_w = window->allocation.width, fitted_h = window->allocation.height;
    // The player's resize, as the window manager carries it out.
    gdk_window_resize(window->window, fitted_w - 300, fitted_h - 200);
    settle_board();
    ASSERT_EQ(window->allocation.width, fitted_w - 300) << "the resize is not taken";
    ASSERT_EQ(window->allocation.height, fitted_h - 200) << "the resize is not taken";
    use_board(60, 60);
    EXPECT_EQ(window->allocation.width, fitted_w - 300);
    EXPECT_EQ(window->allocation.height, fitted_h - 200);
    use_board(9, 30);
    EXPECT_NE(window->allocation.width, fitted_w - 300) << "another board is not fitted";
    use_board(9, 9);
}

// The borders a window manager publishes before it maps the window count
// once the window is mapped: the window of a scrolled board is fitted to the
// room they leave.
TEST_F(MainWindowLayoutTest, BordersPublishedBeforeTheMapAreFittedOnTheMap)
{
    ASSERT_NO_FATAL_FAILURE(use_theme("Big"));
    GtkWidget *window = mw_get_window();
    use_board(60, 60);
    ASSERT_NE(mw_get_board_scroller(), nullptr);
    const gint fitted_w = window->allocation.width, fitted_h = window->allocation.height;
    gtk_widget_hide(window);
    pump_events(20);
    const glong extents[] = {5, 7, 30, 11}; // left, right, top, bottom
    GdkAtom name = gdk_atom_intern_static_string("_NET_FRAME_EXTENTS");
    gdk_property_change(window->window, name, gdk_atom_intern_static_string("CARDINAL"), 32,
                        GDK_PROP_MODE_REPLACE, reinterpret_cast<const guchar *>(extents), 4);
    gdk_display_sync(gdk_display_get_default());
    pump_events(20);
    gtk_widget_show(window);
    settle_board();
    EXPECT_EQ(window->allocation.width, fitted_w - 12);
    EXPECT_EQ(window->allocation.height, fitted_h - 41);
    // Without the borders the window takes the whole area again.
    gdk_property_delete(window->window, name);
    settle_board();
    pump_events(50);
    settle_board();
    EXPECT_EQ(window->allocation.width, fitted_w);
    EXPECT_EQ(window->allocation.height, fitted_h);
    use_board(9, 9);
}

} // namespace

namespace {

// The main window's own look: a grey background, white labels, the scores
// in bold sans, the remaining time in the default font.
TEST_F(MainWindowLayoutTest, WindowAndLabelsHaveTheirColoursAndFonts)
{
    ASSERT_NO_FATAL_FAILURE(use_theme("Big"));
    use_board(9, 9);
    GtkWidget *window = mw_get_window(), *da = mw_get_da();
    // The window's background shows beside the board, in the board's padding.
    GdkPixbuf *pb = gdk_pixbuf_get_from_drawable(NULL, window->window, gdk_drawable_get_colormap(window->window),
                                                 da->allocation.x - 5, da->allocation.y + 5, 0, 0, 1, 1);
    ASSERT_NE(pb, nullptr);
    const guchar *p = gdk_pixbuf_get_pixels(pb);
    EXPECT_EQ(Rgb({p[0], p[1], p[2]}), Rgb({0x66, 0x66, 0x66}));
    g_object_unref(pb);
    // So does the margin of a scrolled board narrower than the window.
    use_board(4, 30);
    GtkWidget *scroller = mw_get_board_scroller();
    ASSERT_NE(scroller, nullptr);
    gint top_x, top_y, da_x, da_y;
    gdk_window_get_origin(window->window, &top_x, &top_y);
    gdk_window_get_origin(da->window, &da_x, &da_y);
    const gint margin_x = scroller->allocation.x + 2, margin_y = scroller->allocation.y + 10;
    ASSERT_LT(margin_x, da_x - top_x) << "the case needs a margin left of the board";
    pb = gdk_pixbuf_get_from_drawable(NULL, window->window, gdk_drawable_get_colormap(window->window), margin_x,
                                      margin_y, 0, 0, 1, 1);
    ASSERT_NE(pb, nullptr);
    p = gdk_pixbuf_get_pixels(pb);
    EXPECT_EQ(Rgb({p[0], p[1], p[2]}), Rgb({0x66, 0x66, 0x66})) << "the scrolled board's margin";
    g_object_unref(pb);
    use_board(9, 9);

    GtkStyle *plain = gtk_widget_get_default_style();
    for (GtkWidget *label : {mw_get_hi_score_label(), mw_get_user_score_label(), mw_get_time_label()}) {
        const bool score = label != mw_get_time_label();
        SCOPED_TRACE(score ? gtk_label_get_text(GTK_LABEL(label)) : "time");
        const GdkColor &fg = label->style->fg[GTK_STATE_NORMAL];
        EXPECT_EQ(fg.red, 0xffff);
        EXPECT_EQ(fg.green, 0xffff);
        EXPECT_EQ(fg.blue, 0xffff);
        const PangoFontDescription *font = label->style->font_desc;
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(pango_font_description_get_weight(font),
                  score ? PANGO_WEIGHT_BOLD : pango_font_description_get_weight(plain->font_desc));
        EXPECT_STRCASEEQ(pango_font_description_get_family(font),
                         score ? "sans" : pango_font_description_get_family(plain->font_desc));
    }
}

} // namespace
