// The rules help, the About window and the licence viewer.
#include <gtest/gtest.h>
#include <gdk/gdkkeysyms.h>

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "about.h"
#include "quorb_config.h"
#include "gui_support.h"
#include "tempdir.h"

namespace {

class AboutTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(tmp_.ok()); }
    void TearDown() override { destroy_license_windows(); }

    std::string file(const std::string &name, const std::string &content)
    {
        const std::string path = tmp_.file(name);
        EXPECT_TRUE(write_file(path, content));
        return path;
    }

    void destroy_license_windows()
    {
        for (const char *title : {"GNU Public License", "Rules", "About"})
            while (GtkWidget *w = find_window_titled(title))
                gtk_widget_destroy(w);
        pump_events();
    }

    // The text of the licence window's view; "" when no window is open.
    std::string license_text()
    {
        GtkWidget *w = find_window_titled("GNU Public License");
        std::vector<GtkWidget *> views = find_descendants(w, GTK_TYPE_TEXT_VIEW);
        if (views.size() != 1)
            return "";
        GtkTextBuffer *buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(views[0]));
        GtkTextIter a, b;
        gtk_text_buffer_get_bounds(buffer, &a, &b);
        gchar *text = gtk_text_buffer_get_text(buffer, &a, &b, TRUE);
        std::string s = text;
        g_free(text);
        return s;
    }

    TempDir tmp_{"quorb-about-XXXXXX"};
};

std::string label_of(GtkWidget *window)
{
    std::vector<GtkWidget *> labels = find_descendants(window, GTK_TYPE_LABEL);
    // The first label of the window is its text; frames and buttons follow.
    for (GtkWidget *l : labels)
        if (!GTK_IS_ACCEL_LABEL(l) && !GTK_IS_BUTTON(gtk_widget_get_parent(l)))
            return gtk_label_get_text(GTK_LABEL(l));
    return "";
}

TEST_F(AboutTest, RulesHelpShowsItsTextAndOpensOnEveryCall)
{
    show_rules_help(NULL, NULL);
    show_rules_help(NULL, NULL);
    pump_events();
    std::vector<GtkWindow *> helps = find_windows("quorb_Rules");
    ASSERT_EQ(helps.size(), 2u);
    EXPECT_FALSE(gtk_window_get_modal(helps[0])) << "play goes on while the help is open";
    EXPECT_EQ(label_of(GTK_WIDGET(helps[0])),
              "The standard play area of quorb is a 9x9 grid (it can be changed \nthrough \"Rules\" option in the "
              "game menu).\n\nWhen quorb is first started a number of different color balls \nare placed in a "
              "random manner on the grid. You may move \nballs on the grid by selecting them and then selecting "
              "\nan empty square on the grid for the ball move to.... balls \nwill only move if they are not "
              "blocked by other balls. \n\nEach time you move a ball, unless you score some points,\nnew balls "
              "appear in a random manner on the grid. If \nthe grid is full then the game is lost. This is "
              "inevitable...\nyour goal is to score as high as possible before that happens.\n\nBalls are "
              "removed from the board by making a row of 5\n(the default) of the same color in a vertical, "
              "horizontal or \ndiagonal direction. The length a line must have can also be  \nchanged through "
              "the \"Rules\" option in the game menu.\nIn order to help you decide which ball you to move there "
              "is \nan indicator on top of the grid which shows what colors the \nnext balls that will appear on "
              "the grid will be.\n\nGood Luck!");
    GtkWidget *close = find_button(GTK_WIDGET(helps[0]), "Close");
    ASSERT_NE(close, nullptr);
    gtk_button_clicked(GTK_BUTTON(close));
    pump_events();
    EXPECT_EQ(find_windows("quorb_Rules").size(), 1u);
}

// Every quorb window shows quorb's icon; the help, kept apart from the main
// window, takes it from there.
TEST_F(AboutTest, RulesHelpCarriesTheMainWindowsIcon)
{
    // A stand-in for the main window, of the class the help looks for, with
    // the icon the installed program gives it.
    GtkWidget *main = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_wmclass(GTK_WINDOW(main), "quorb_Main", "quorb");
    GError *error = NULL;
    GdkPixbuf *icon = gdk_pixbuf_new_from_file(
        (std::string(g_getenv("QUORB_TEST_SRCDIR")) + "/data/quorb_16x16.png").c_str(), &error);
    ASSERT_NE(icon, nullptr) << (error ? error->message : "");
    gtk_window_set_icon(GTK_WINDOW(main), icon);
    g_object_unref(icon);
    gtk_widget_show(main);
    pump_events();
    show_rules_help(NULL, NULL);
    pump_events();
    std::vector<GtkWindow *> helps = find_windows("quorb_Rules");
    ASSERT_EQ(helps.size(), 1u);
    EXPECT_EQ(gtk_window_get_transient_for(helps[0]), nullptr);
    EXPECT_EQ(gtk_window_get_icon(helps[0]), gtk_window_get_icon(GTK_WINDOW(main)));
    gtk_widget_destroy(main);
    pump_events();
}

TEST_F(AboutTest, AboutNamesTheVersionAndTheLicence)
{
    show_about(NULL, NULL);
    pump_events();
    GtkWidget *about = find_window_titled("About");
    ASSERT_NE(about, nullptr);
    const std::string text = label_of(about);
    EXPECT_EQ(text.substr(0, text.find('\n')), "quorb 0.44");
    EXPECT_NE(text.find("Copyright (C) 2026 the quorb developers\n"), std::string::npos) << text;
    EXPECT_NE(text.find("version 2 or any later version"), std::string::npos) << text;
    EXPECT_NE(find_button(about, "Show license"), nullptr);
}

TEST_F(AboutTest, LicenceOpensAtTheTop)
{
    std::string text;
    for (int i = 1; i <= 400; i++)
        text += "Line " + std::to_string(i) + " of the licence\n";
    // One line wider than the window would be: the window widens, it does
    // not scroll sideways.
    text += std::string(150, 'w') + "\n";
    show_license_from(file("COPYING", text).c_str());
    pump_events();
    GtkWidget *w = find_window_titled("GNU Public License");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(license_text(), text);
    std::vector<GtkWidget *> scrolled = find_descendants(w, GTK_TYPE_SCROLLED_WINDOW);
    ASSERT_EQ(scrolled.size(), 1u);
    // Let the view lay its lines out and scroll to its cursor.
    pump_events(200);
    GtkAdjustment *v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled[0]));
    EXPECT_GT(v->upper, v->page_size) << "the text is longer than the window";
    EXPECT_EQ(v->value, 0.0);
    EXPECT_TRUE(GTK_WIDGET_VISIBLE(gtk_scrolled_window_get_vscrollbar(GTK_SCROLLED_WINDOW(scrolled[0]))));
    EXPECT_FALSE(GTK_WIDGET_VISIBLE(gtk_scrolled_window_get_hscrollbar(GTK_SCROLLED_WINDOW(scrolled[0]))));
    GtkWidget *close = find_button(w, "Close");
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(w)), close);
    // The text is only read: typing into it changes nothing.
    std::vector<GtkWidget *> views = find_descendants(w, GTK_TYPE_TEXT_VIEW);
    ASSERT_EQ(views.size(), 1u);
    gtk_widget_grab_focus(views[0]);
    EXPECT_TRUE(GTK_WIDGET_HAS_DEFAULT(close)) << "Return closes the window wherever the focus is";
    send_key_press(w, GDK_x);
    send_key_press(w, GDK_Delete);
    pump_events();
    EXPECT_EQ(license_text(), text);
}

TEST_F(AboutTest, LicenceFilesThatCannotBeShownAsTheyAre)
{
    // Damaged bytes are replaced, the rest of the text stays.
    show_license_from(file("damaged", "GNU \xff\xfe General\n\xc3").c_str());
    pump_events();
    EXPECT_EQ(license_text(), "GNU \xef\xbf\xbd\xef\xbf\xbd General\n\xef\xbf\xbd");
    destroy_license_windows();

    DialogCloser closer;
    show_license_from(tmp_.file("absent").c_str());
    // Lines of 64 bytes, as a text has them.
    std::string largest;
    while (largest.size() < about_license_max_size)
        largest += std::string(63, 'x') + "\n";
    largest.resize(about_license_max_size);
    show_license_from(file("huge", largest + "x").c_str());
    show_license_from(file("largest", largest).c_str());
    pump_events(100);
    EXPECT_EQ(closer.texts(), (std::vector<std::string>{"Can't stat license file", "Can't open license file"}));
    EXPECT_EQ(license_text().size(), about_license_max_size) << "a file of the largest size is shown whole";
}

TEST_F(AboutTest, LicenceIsReadToItsEnd)
{
    // A pipe gives its text in pieces and has no size to go by.
    const std::string fifo = tmp_.file("COPYING");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
        FILE *f = fopen(fifo.c_str(), "w");
        for (const char *piece : {"first piece\n", "second piece\n", "last piece\n"}) {
            fputs(piece, f);
            fflush(f);
            g_usleep(20000);
        }
        fclose(f);
    });
    show_license_from(fifo.c_str());
    writer.join();
    pump_events();
    EXPECT_EQ(license_text(), "first piece\nsecond piece\nlast piece\n");
}

TEST_F(AboutTest, AboutShowsTheLogoAndCloseIsTheDefault)
{
    show_about(NULL, NULL);
    pump_events();
    GtkWidget *about = find_window_titled("About");
    ASSERT_NE(about, nullptr);
    std::vector<GtkWidget *> images;
    for (GtkWidget *image : find_descendants(about, GTK_TYPE_IMAGE))
        if (!gtk_widget_get_ancestor(image, GTK_TYPE_BUTTON))
            images.push_back(image);
    ASSERT_EQ(images.size(), 1u) << "the logo beside the text";
    EXPECT_TRUE(GTK_WIDGET_VISIBLE(images[0]));
    // The installed logo where there is one, else the broken-image icon.
    GdkPixbuf *logo = gdk_pixbuf_new_from_file(QUORB_DATA_DIR "/quorb-logo.png", NULL);
    if (logo) {
        ASSERT_EQ(gtk_image_get_storage_type(GTK_IMAGE(images[0])), GTK_IMAGE_PIXBUF);
        GdkPixbuf *shown = gtk_image_get_pixbuf(GTK_IMAGE(images[0]));
        EXPECT_EQ(gdk_pixbuf_get_width(shown), gdk_pixbuf_get_width(logo));
        EXPECT_EQ(gdk_pixbuf_get_height(shown), gdk_pixbuf_get_height(logo));
        g_object_unref(logo);
    } else {
        ASSERT_EQ(gtk_image_get_storage_type(GTK_IMAGE(images[0])), GTK_IMAGE_STOCK);
        gchar *stock = NULL;
        gtk_image_get_stock(GTK_IMAGE(images[0]), &stock, NULL);
        EXPECT_STREQ(stock, GTK_STOCK_MISSING_IMAGE);
    }
    GtkWidget *close = find_button(about, "Close");
    ASSERT_NE(close, nullptr);
    // The window's own default, not only the focused button's passing one.
    EXPECT_EQ(GTK_WINDOW(about)->default_widget, close);
}

// The number of open file descriptors of this process.
size_t open_fds()
{
    size_t n = 0;
    if (GDir *dir = g_dir_open("/proc/self/fd", 0, NULL)) {
        while (g_dir_read_name(dir))
            n++;
        g_dir_close(dir);
    }
    return n;
}

TEST_F(AboutTest, LicenceOfAnySizeIsShownWholeAndLeavesNoDescriptorOpen)
{
    // Around the size of one read: the last byte may come alone.
    for (const size_t size : {size_t(1), size_t(16383), size_t(16384), size_t(16385), size_t(32769)}) {
        SCOPED_TRACE(size);
        std::string text;
        for (size_t i = 0; i < size; i++)
            text += i % 64 == 63 ? '\n' : char('a' + i % 26);
        text.back() = '!';
        const std::string path = file("COPYING", text);
        const size_t before = open_fds();
        show_license_from(path.c_str());
        pump_events();
        EXPECT_EQ(open_fds(), before);
        const std::string shown = license_text();
        EXPECT_EQ(shown.size(), text.size());
        EXPECT_TRUE(shown == text) << "the text differs from the file";
        destroy_license_windows();
    }
}

void show_license_after_an_interrupted_call(const char *path)
{
    // Whatever errno a call before left, the end of the file ends the read.
    alarm(20);
    errno = EINTR;
    show_license_from(path);
    fprintf(stderr, "licence read\n");
    _exit(find_window_titled("GNU Public License") ? 0 : 1);
}

TEST_F(AboutTest, LeftoverEintrDoesNotKeepTheReadGoing)
{
    const std::string path = file("COPYING", "the licence\n");
    EXPECT_EXIT(show_license_after_an_interrupted_call(path.c_str()), testing::ExitedWithCode(0), "licence read");
}

} // namespace

namespace {

struct Box {
    gint x, y, w, h;
    bool overlaps(const Box &o) const { return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h; }
};

Box box_of(GtkWidget *w)
{
    Box b{};
    gdk_window_get_origin(w->window, &b.x, &b.y);
    gdk_drawable_get_size(w->window, &b.w, &b.h);
    return b;
}

// The rules help opens beside the main window where the screen has room,
// right before left, not kept above it; further ones each a step lower, so
// none covers another exactly.
TEST_F(AboutTest, RulesHelpOpensBesideTheMainWindowAndEachFurtherOneLower)
{
    GdkScreen *screen = gdk_screen_get_default();
    const gint sw = gdk_screen_get_width(screen), sh = gdk_screen_get_height(screen);
    struct Case {
        const char *what;
        gint x, w;
        char side; // 'r' right of it, 'l' left of it, 'o' over it at the edge with more room
    };
    const Case cases[] = {
        {"room on the right", 50, 500, 'r'},
        {"room only on the left", sw - 550, 500, 'l'},
        {"no room either side", 100, sw - 300, 'o'},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A stand-in for the main window, of the class the help looks for.
        GtkWidget *main = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_wmclass(GTK_WINDOW(main), "quorb_Main", "quorb");
        gtk_window_set_default_size(GTK_WINDOW(main), c.w, 400);
        gtk_window_move(GTK_WINDOW(main), c.x, 100);
        gtk_widget_show(main);
        pump_events();
        const Box m = box_of(main);
        ASSERT_EQ(m.x, c.x);

        show_rules_help(NULL, NULL);
        show_rules_help(NULL, NULL);
        pump_events();
        std::vector<GtkWindow *> helps = find_windows("quorb_Rules");
        ASSERT_EQ(helps.size(), 2u);
        std::vector<Box> boxes;
        for (GtkWindow *h : helps) {
            EXPECT_EQ(gtk_window_get_transient_for(h), nullptr) << "kept above the game";
            boxes.push_back(box_of(GTK_WIDGET(h)));
        }
        std::sort(boxes.begin(), boxes.end(), [](const Box &a, const Box &b) { return a.y < b.y; });
        for (const Box &b : boxes) {
            EXPECT_GE(b.x, 0);
            EXPECT_LE(b.x + b.w, sw);
            EXPECT_LE(b.y + b.h, sh);
            if (c.side == 'r') {
                EXPECT_GE(b.x, m.x + m.w);
            } else if (c.side == 'l') {
                EXPECT_LE(b.x + b.w, m.x);
            } else {
                EXPECT_EQ(b.x + b.w, sw) << "the right side has more room";
            }
            if (c.side != 'o') {
                EXPECT_FALSE(b.overlaps(m));
            }
        }
        EXPECT_EQ(boxes[0].y, m.y);
        EXPECT_GE(boxes[1].y - boxes[0].y, 20) << "the second hides the title of the first";
        EXPECT_EQ(boxes[1].x, boxes[0].x);

        // The upper one closed, a third takes its place, not the lower one's.
        for (GtkWindow *h : helps)
            if (box_of(GTK_WIDGET(h)).y == boxes[0].y)
                gtk_widget_destroy(GTK_WIDGET(h));
        pump_events();
        show_rules_help(NULL, NULL);
        pump_events();
        helps = find_windows("quorb_Rules");
        ASSERT_EQ(helps.size(), 2u);
        const Box a = box_of(GTK_WIDGET(helps[0])), b = box_of(GTK_WIDGET(helps[1]));
        EXPECT_EQ(std::min(a.y, b.y), boxes[0].y);
        EXPECT_NE(a.y, b.y);
        destroy_license_windows();
        gtk_widget_destroy(main);
        pump_events();
    }
}

} // namespace

namespace {

// Opens one more rules help and gives it.
GtkWidget *open_help()
{
    const std::vector<GtkWindow *> before = find_windows("quorb_Rules");
    show_rules_help(NULL, NULL);
    pump_events();
    for (GtkWindow *w : find_windows("quorb_Rules"))
        if (std::find(before.begin(), before.end(), w) == before.end())
            return GTK_WIDGET(w);
    return NULL;
}

// Where the help windows go at the edges of the room they have: a work area
// with its own origin, each case a main window placed so that one rule of
// the placement is met exactly or missed by a pixel.
TEST_F(AboutTest, RulesHelpPlacementAtTheEdgesOfTheWorkArea)
{
    const gint ax = 100, ay = 50, aw = 1600, ah = 900; // the work area
    const gint ar = ax + aw, ab = ay + ah;
    set_root_cardinals("_NET_WORKAREA", {ax, ay, aw, ah});
    // The size of a help window; every one is the same.
    GtkWidget *probe = open_help();
    ASSERT_NE(probe, nullptr);
    const Box hb = box_of(probe);
    const gint hw = hb.w, hh = hb.h;
    gtk_widget_destroy(probe);
    pump_events();
    ASSERT_GT(hw, 100);
    ASSERT_LT(2 * hw + 200, aw) << "the cases need room for a help on either side";
    ASSERT_LT(hh + 100, ah);
    const gint gap = 4, step = 32;

    struct Where { gint x, y; };
    struct Case {
        const char *what;
        gint mx, my, mw, mh; // the main window
        std::vector<Where> helps; // where the first, second, ... help opens
    };
    // Room on the right for exactly one help (the left has room too).
    const gint fit_w = ar - gap - hw - (ax + hw + 50);
    const gint fit_x = ax + hw + 50;
    // Neither side has room; as much room on the right as on the left.
    const gint even_room = 40, even_w = aw - 2 * even_room;
    // The tallest main window top that leaves room for two helps one below the other.
    const gint two_rows_y = ab - hh - step;
    const std::vector<Case> cases = {
        {"exact fit on the right", fit_x, 100, fit_w, 300, {{ar - hw, 100}}},
        {"a pixel short on the right: the left", fit_x, 100, fit_w + 1, 300, {{fit_x - gap - hw, 100}}},
        {"equal room either side: the right edge", ax + even_room, 100, even_w, 300, {{ar - hw, 100}}},
        {"one more room on the left: the left edge", ax + even_room + 1, 100, even_w, 300, {{ax, 100}}},
        {"two rows, then a second column", fit_x, two_rows_y, 200, 100,
         {{fit_x + 200 + gap, two_rows_y}, {fit_x + 200 + gap, two_rows_y + step},
          {fit_x + 200 + gap + step, two_rows_y}}},
        {"a pixel short of two rows: one row, columns", fit_x, two_rows_y + 1, 200, 100,
         {{fit_x + 200 + gap, two_rows_y + 1}, {fit_x + 200 + gap + step, two_rows_y + 1}}},
        {"below the work area's bottom: lifted onto it", fit_x, ab - hh / 2, 200, 100, {{fit_x + 200 + gap, ab - hh}}},
        {"columns beyond the right edge: held at it", fit_x, ab - hh, fit_w, 100,
         {{ar - hw, ab - hh}, {ar - hw, ab - hh}}},
        {"three open, each on its own step", fit_x, ay, 200, 100,
         {{fit_x + 200 + gap, ay}, {fit_x + 200 + gap, ay + step}, {fit_x + 200 + gap, ay + 2 * step}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        GtkWidget *main = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_wmclass(GTK_WINDOW(main), "quorb_Main", "quorb");
        gtk_window_set_default_size(GTK_WINDOW(main), c.mw, c.mh);
        gtk_window_move(GTK_WINDOW(main), c.mx, c.my);
        gtk_widget_show(main);
        pump_events();
        const Box m = box_of(main);
        ASSERT_EQ(m.x, c.mx);
        ASSERT_EQ(m.y, c.my);
        ASSERT_EQ(m.w, c.mw);
        std::vector<GtkWidget *> opened;
        for (size_t i = 0; i < c.helps.size(); i++) {
            GtkWidget *h = open_help();
            ASSERT_NE(h, nullptr);
            opened.push_back(h);
            const Box b = box_of(h);
            EXPECT_EQ(b.x, c.helps[i].x) << "help " << i + 1;
            EXPECT_EQ(b.y, c.helps[i].y) << "help " << i + 1;
        }
        if (c.helps.size() == 3) {
            // The middle one closed: the next takes its step.
            gtk_widget_destroy(opened[1]);
            pump_events();
            GtkWidget *h = open_help();
            ASSERT_NE(h, nullptr);
            const Box b = box_of(h);
            EXPECT_EQ(b.x, c.helps[1].x);
            EXPECT_EQ(b.y, c.helps[1].y);
        }
        destroy_license_windows();
        gtk_widget_destroy(main);
        pump_events();
    }
    set_root_cardinals("_NET_WORKAREA", {});
}

} // namespace
