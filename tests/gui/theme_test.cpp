#include <gtest/gtest.h>

#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "game.h"
#include "gui_support.h"
#include "gtkutils.h"
#include "png_crc.h"
#include "tempdir.h"
#include "theme.h"

namespace {

void write_png(const std::string &path, int w, int h)
{
    GdkPixbuf *pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
    gdk_pixbuf_fill(pb, 0x336699ff);
    ASSERT_TRUE(gdk_pixbuf_save(pb, path.c_str(), "png", NULL, NULL));
    g_object_unref(pb);
}

// The lines of a complete fixture theme: a 40 x 30 cell, 7 colours, ball 1
// with three jump phases (the last delay written as text), the others with
// two; keys map to values so cases can drop or change one.
using Rc = std::vector<std::pair<std::string, std::string>>;

Rc complete_rc()
{
    Rc rc = {{"cell", "cell.png"}, {"ball.numbers", "7"}};
    for (int i = 1; i <= 7; i++) {
        const std::string b = "ball." + std::to_string(i);
        rc.push_back({b + ".still", "ball.png"});
        rc.push_back({b + ".small", "small.png"});
        const int phases = i == 1 ? 3 : 2;
        rc.push_back({b + ".jump.numbers", std::to_string(phases)});
        for (int j = 1; j <= phases; j++) {
            const std::string p = b + ".jump." + std::to_string(j);
            rc.push_back({p, "jump.png"});
            rc.push_back({p + ".usec", i == 1 && j == 3 ? "soon" : std::to_string(100 / j)});
        }
    }
    return rc;
}

Rc without(Rc rc, const std::string &key)
{
    rc.erase(std::remove_if(rc.begin(), rc.end(), [&](auto &kv) { return kv.first == key; }), rc.end());
    return rc;
}

Rc with(Rc rc, const std::string &key, const std::string &value)
{
    for (auto &kv : rc)
        if (kv.first == key)
            kv.second = value;
    return rc;
}

// Writes the theme directory dir (made if needed) with rc and its images.
void write_theme(const std::string &dir, const Rc &rc)
{
    g_mkdir_with_parents(dir.c_str(), 0755);
    std::string text = "# fixture theme\n";
    for (const auto &kv : rc)
        text += kv.first + " = " + kv.second + "\n";
    ASSERT_TRUE(write_file(dir + "/themerc", text));
    write_png(dir + "/cell.png", 40, 30);
    write_png(dir + "/ball.png", 20, 20);
    write_png(dir + "/small.png", 10, 10);
    write_png(dir + "/jump.png", 20, 18);
    ASSERT_TRUE(write_file(dir + "/garbage.png", "this is not an image\n"));
    // A PNG that ends halfway through its image data.
    gchar *ball = NULL;
    gsize len = 0;
    ASSERT_TRUE(g_file_get_contents((dir + "/ball.png").c_str(), &ball, &len, NULL));
    const std::string half(ball, len / 2);
    g_free(ball);
    ASSERT_TRUE(write_file(dir + "/cut.png", half));
}

// Counts live GdkPixbuf objects by wrapping the class's constructed and
// finalize functions, to see that a failed load drops every image it made.
// Theme images are also made on the preload thread.
struct PixbufCounter {
    std::atomic<gint> live = 0;
    std::atomic<gint> made = 0;
    void (*constructed)(GObject *) = nullptr;
    void (*finalize)(GObject *) = nullptr;
};
PixbufCounter counter;

void counting_constructed(GObject *object)
{
    counter.live++;
    counter.made++;
    if (counter.constructed)
        counter.constructed(object);
}

void counting_finalize(GObject *object)
{
    counter.live--;
    counter.finalize(object);
}

gint live_pixbufs()
{
    static GObjectClass *klass = [] {
        auto *k = G_OBJECT_CLASS(g_type_class_ref(GDK_TYPE_PIXBUF));
        counter.constructed = k->constructed;
        counter.finalize = k->finalize;
        k->constructed = counting_constructed;
        k->finalize = counting_finalize;
        return k;
    }();
    (void)klass;
    return counter.live;
}

// Pixbufs made so far in the process.
gint made_pixbufs()
{
    live_pixbufs();
    return counter.made;
}

std::string be32(guint32 v)
{
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string png_chunk(const std::string &type, const std::string &data)
{
    return be32(guint32(data.size())) + type + data + be32(png_crc(type + data));
}

// A PNG file of a few dozen bytes whose header declares width x height
// pixels of the given colour type, followed by one row's worth of data at
// most: what a forged theme image looks like.
std::string png_declaring(guint32 width, guint32 height, char colour_type)
{
    const std::string ihdr = be32(width) + be32(height) + std::string{8, colour_type, 0, 0, 0};
    // A zlib stream with one stored block of eight zero bytes.
    const std::string idat = std::string{0x78, 0x01, 0x01, 0x08, 0x00, char(0xf7), char(0xff)} +
                             std::string(8, '\0') + be32(0x00080001u);
    const std::string plte = colour_type == 3 ? png_chunk("PLTE", std::string(3, '\0')) : "";
    return "\x89PNG\r\n\x1a\n" + png_chunk("IHDR", ihdr) + plte + png_chunk("IDAT", idat) +
           png_chunk("IEND", "");
}

std::string le32(guint32 v)
{
    return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

// The same for a 24-bit BMP file, which GdkPixbuf alone decodes.
std::string bmp_declaring(guint32 width, guint32 height)
{
    return "BM" + le32(54 + 4) + le32(0) + le32(54) + le32(40) + le32(width) + le32(height) +
           std::string{1, 0, 24, 0} + le32(0) + le32(0) + le32(2835) + le32(2835) + le32(0) +
           le32(0) + std::string(4, '\0');
}

// A temporary HOME with its per-user theme directory and a separate system
// directory; HOME and the working directory are restored afterwards.
class ThemeTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp_.ok());
        home_ = root_ + "/home";
        user_ = home_ + "/.quorb/themes/";
        system_ = root_ + "/system/";
        g_mkdir_with_parents(user_.c_str(), 0755);
        g_mkdir_with_parents(system_.c_str(), 0755);
        const gchar *home = g_getenv("HOME");
        had_home_ = home != NULL;
        if (home)
            saved_home_ = home;
        g_setenv("HOME", home_.c_str(), TRUE);
        gchar *cwd = g_get_current_dir();
        saved_cwd_ = cwd;
        g_free(cwd);
        rules_set_colors(rules_get_classic_colors());
        // Other suites of this binary may have made their own theme current;
        // it is theirs to free, and these tests start from no theme.
        saved_theme_ = current_theme;
        current_theme = NULL;
    }
    void TearDown() override
    {
        theme_on_quit(NULL);
        current_theme = saved_theme_;
        rules_set_colors(rules_get_classic_colors());
        if (had_home_)
            g_setenv("HOME", saved_home_.c_str(), TRUE);
        else
            g_unsetenv("HOME");
        EXPECT_EQ(chdir(saved_cwd_.c_str()), 0);
    }

    TempDir tmp_{"quorb-theme-XXXXXX"};
    const std::string root_ = tmp_.path();
    std::string home_, user_, system_, saved_home_, saved_cwd_;
    bool had_home_ = false;
    MarlTheme *saved_theme_ = NULL;
};

std::vector<std::string> names_of(gchar **names);

TEST_F(ThemeTest, CompleteThemeLoadsWithItsSizesCountsAndDelays)
{
    write_theme(user_ + "Good", complete_rc());
    EXPECT_EQ(theme_x_to_col(10), -1) << "no theme yet";
    EXPECT_EQ(marl_theme_get_balls_num(), 0);

    ASSERT_EQ(load_theme("Good"), 1);
    ASSERT_NE(current_theme, nullptr);
    EXPECT_EQ(theme_get_width(), 40);
    EXPECT_EQ(theme_get_height(), 30);
    EXPECT_EQ(marl_theme_get_balls_num(), 7);
    const MarlBall &first = current_theme->balls[0];
    EXPECT_EQ(first.ball.xsize, 20);
    EXPECT_EQ(first.small.ysize, 10);
    ASSERT_EQ(first.jumpphases, 3);
    EXPECT_EQ(first.jump[2].ysize, 18);
    EXPECT_EQ(std::vector<gint>(first.delays, first.delays + 3), (std::vector<gint>{100, 50, 0}));
    const MarlBall &last = current_theme->balls[6];
    ASSERT_EQ(last.jumpphases, 2);
    EXPECT_NE(last.jump[1].pixbuf, nullptr);
    EXPECT_EQ(last.delays[1], 50);

    struct Case { gint pixel, col, row; };
    const Case cases[] = {{0, 0, 0}, {29, 0, 0}, {30, 0, 1}, {39, 0, 1}, {40, 1, 1}, {79, 1, 2}, {80, 2, 2}};
    for (const Case &c : cases) {
        EXPECT_EQ(theme_x_to_col(c.pixel), c.col) << c.pixel;
        EXPECT_EQ(theme_y_to_row(c.pixel), c.row) << c.pixel;
    }

    EXPECT_EQ(theme_on_quit(NULL), 0);
    EXPECT_EQ(current_theme, nullptr);
    EXPECT_EQ(theme_x_to_col(10), -1);
    EXPECT_EQ(theme_y_to_row(10), -1);
    EXPECT_EQ(marl_theme_get_balls_num(), 0);
}

TEST_F(ThemeTest, FreeingDropsEveryImage)
{
    write_theme(user_ + "Good", complete_rc());
    const gint before = live_pixbufs();
    ASSERT_EQ(load_theme("Good"), 1);
    // Cell, then per ball still, small and the jump phases.
    EXPECT_EQ(live_pixbufs() - before, 1 + 7 * 2 + 3 + 6 * 2);
    ASSERT_EQ(load_theme("Good"), 1) << "replacing frees the old theme";
    EXPECT_EQ(live_pixbufs() - before, 1 + 7 * 2 + 3 + 6 * 2);
    theme_on_quit(NULL);
    EXPECT_EQ(live_pixbufs(), before);
}

TEST_F(ThemeTest, FailedLoadsLeaveTheCurrentThemeAndFreeWhatTheyMade)
{
    write_theme(user_ + "Good", complete_rc());
    ASSERT_EQ(load_theme("Good"), 1);
    MarlTheme *const good = current_theme;

    struct Case { const char *what; Rc rc; bool message_box; };
    const Case cases[] = {
        {"no cell", without(complete_rc(), "cell"), false},
        {"no ball count", without(complete_rc(), "ball.numbers"), false},
        {"one colour too few", with(complete_rc(), "ball.numbers", "6"), false},
        {"count that cannot be met", with(complete_rc(), "ball.numbers", "2000000000"), false},
        {"no still ball", without(complete_rc(), "ball.2.still"), false},
        {"no small ball", without(complete_rc(), "ball.2.small"), false},
        {"no jump count", without(complete_rc(), "ball.2.jump.numbers"), false},
        {"one jump phase", with(complete_rc(), "ball.2.jump.numbers", "1"), false},
        {"no jump phase", with(complete_rc(), "ball.2.jump.numbers", "0"), false},
        {"jump count that cannot be met", with(complete_rc(), "ball.7.jump.numbers", "2000000000"), false},
        {"no jump image", without(complete_rc(), "ball.7.jump.2"), false},
        {"no delay", without(complete_rc(), "ball.7.jump.2.usec"), false},
        {"delay -1", with(complete_rc(), "ball.7.jump.2.usec", "-1"), false},
        {"cell that does not decode", with(complete_rc(), "cell", "garbage.png"), true},
        {"jump image that does not decode", with(complete_rc(), "ball.7.jump.2", "garbage.png"), true},
        {"image file missing", with(complete_rc(), "ball.3.small", "absent.png"), true},
        {"image cut short", with(complete_rc(), "ball.4.jump.1", "cut.png"), true},
    };
    {
        // The first message box of the process caches GTK's dialog icons,
        // which would count as pixbufs the load left behind.
        DialogCloser closer;
        ut_simple_message_box("icons");
    }
    int n = 0;
    for (const Case &c : cases) {
        const std::string name = "Bad" + std::to_string(n++);
        write_theme(user_ + name, c.rc);
        // As start-up loads it too: with its images decoded beforehand on a
        // thread, which must change neither the outcome nor what is left.
        for (const bool preloaded : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (preloaded ? ", preloaded" : ""));
            const gint before = live_pixbufs();
            DialogCloser closer;
            if (preloaded)
                theme_preload(name.c_str());
            EXPECT_EQ(load_theme(name.c_str()), 0);
            EXPECT_EQ(current_theme, good);
            EXPECT_EQ(marl_theme_get_balls_num(), 7);
            EXPECT_EQ(closer.texts().size(), c.message_box ? 1u : 0u);
            EXPECT_EQ(live_pixbufs(), before);
        }
    }
}

// The pixels and layout of a pixbuf, to compare images decoded two ways.
std::string pixbuf_bytes(const GdkPixbuf *p)
{
    const gint h = gdk_pixbuf_get_height(p), stride = gdk_pixbuf_get_rowstride(p);
    const gint row = gdk_pixbuf_get_width(p) * gdk_pixbuf_get_n_channels(p);
    std::string bytes = std::to_string(gdk_pixbuf_get_width(p)) + "x" + std::to_string(h) + "/" +
                        std::to_string(gdk_pixbuf_get_n_channels(p)) + ":";
    for (gint y = 0; y < h; y++)
        bytes.append(reinterpret_cast<const char *>(gdk_pixbuf_read_pixels(p)) + gsize(y) * gsize(stride), gsize(row));
    return bytes;
}

// Every image and delay of the current theme, in the loader's order.
std::vector<std::string> theme_contents()
{
    std::vector<std::string> out = {pixbuf_bytes(current_theme->emptycell.pixbuf)};
    for (gint i = 0; i < current_theme->numballs; i++) {
        const MarlBall &b = current_theme->balls[i];
        out.push_back(pixbuf_bytes(b.ball.pixbuf));
        out.push_back(pixbuf_bytes(b.small.pixbuf));
        for (gint j = 0; j < b.jumpphases; j++)
            out.push_back(pixbuf_bytes(b.jump[j].pixbuf) + " " + std::to_string(b.delays[j]));
    }
    return out;
}

TEST_F(ThemeTest, PreloadedThemeIsTheSameAndIsTakenOnce)
{
    // The shipped themes as they are, and a fixture one image of which only
    // GdkPixbuf decodes (a BMP): the thread stops there and the load does
    // that one and the rest itself.
    const gchar *src = g_getenv("QUORB_TEST_SRCDIR");
    ASSERT_NE(src, nullptr);
    for (const char *shipped : {"Big", "Small", "Symbols", "Huge"})
        ASSERT_EQ(symlink((std::string(src) + "/data/themes/" + shipped).c_str(), (user_ + shipped).c_str()), 0);
    write_theme(user_ + "Mixed", with(complete_rc(), "ball.3.jump.2", "jump.bmp"));
    GdkPixbuf *bmp = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 20, 17);
    gdk_pixbuf_fill(bmp, 0x804020ff);
    ASSERT_TRUE(gdk_pixbuf_save(bmp, (user_ + "Mixed/jump.bmp").c_str(), "bmp", NULL, NULL));
    g_object_unref(bmp);

    for (const char *name : {"Big", "Small", "Symbols", "Huge", "Mixed"}) {
        SCOPED_TRACE(name);
        testing::internal::CaptureStderr();
        ASSERT_EQ(load_theme(name), 1);
        const std::vector<std::string> plain = theme_contents();
        const gint live = live_pixbufs();
        theme_preload(name);
        ASSERT_EQ(load_theme(name), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(theme_contents(), plain);
        EXPECT_EQ(live_pixbufs(), live) << "one image per entry, nothing left over";
    }
    EXPECT_EQ(current_theme->balls[2].jump[1].ysize, 17) << "the BMP";

    // A preload serves the one load after it, not a later one of the
    // changed theme, nor a load of another theme.
    theme_preload("Mixed");
    ASSERT_EQ(load_theme("Mixed"), 1);
    write_png(user_ + "Mixed/jump.png", 21, 19);
    ASSERT_EQ(load_theme("Mixed"), 1);
    EXPECT_EQ(current_theme->balls[6].jump[1].xsize, 21);
    theme_preload("Big");
    const gint live = live_pixbufs();
    ASSERT_EQ(load_theme("Mixed"), 1);
    EXPECT_EQ(live_pixbufs(), live) << "the preload of Big is dropped";
    theme_preload("Big");
    theme_preload("Small");
    ASSERT_EQ(load_theme("Big"), 1);
    EXPECT_EQ(theme_get_width(), 48);
}

TEST_F(ThemeTest, SecondPreloadEndsTheFirst)
{
    // Two preloads with no load between: the first one's images and thread
    // go when the second begins, whichever theme is then loaded.
    write_theme(user_ + "One", complete_rc());
    write_theme(user_ + "Two", complete_rc());
    ASSERT_EQ(load_theme("Two"), 1);
    const gint live = live_pixbufs();
    for (const char *loaded : {"Two", "One"}) {
        SCOPED_TRACE(loaded);
        theme_preload("One");
        theme_preload("Two");
        ASSERT_EQ(load_theme(loaded), 1);
        EXPECT_EQ(live_pixbufs(), live) << "images of a preload are left over";
    }
    theme_preload("One");
    theme_preload("One");
    theme_on_quit(NULL);
    ASSERT_EQ(load_theme("Two"), 1);
    EXPECT_EQ(live_pixbufs(), live);
}

TEST_F(ThemeTest, PreloadTellsNothingTheLoadDoesNotTell)
{
    // Failures are the load's to report, once: the thread says nothing.
    g_mkdir_with_parents((user_ + "NoRc").c_str(), 0755);
    write_theme(user_ + "Garbage", with(complete_rc(), "cell", "garbage.png"));
    testing::internal::CaptureStderr();
    theme_preload("NoRc");
    EXPECT_EQ(load_theme("NoRc"), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("trc_open: open() " + user_ + "NoRc/themerc failed:", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    DialogCloser closer;
    theme_preload("Garbage");
    theme_preload("Absent");
    EXPECT_EQ(load_theme("Garbage"), 0);
    EXPECT_EQ(closer.texts().size(), 1u);
}

TEST_F(ThemeTest, DecoderMessageIsShown)
{
    write_theme(user_ + "Bad", with(complete_rc(), "ball.1.still", "garbage.png"));
    GError *error = NULL;
    const std::string garbage = user_ + "Bad/garbage.png";
    ASSERT_EQ(gdk_pixbuf_new_from_file(garbage.c_str(), &error), nullptr);
    const std::string expected = error->message;
    g_error_free(error);

    DialogCloser closer;
    EXPECT_EQ(load_theme("Bad"), 0);
    ASSERT_EQ(closer.texts().size(), 1u);
    EXPECT_EQ(closer.texts()[0], expected);
}

TEST_F(ThemeTest, BoundariesThatStillLoad)
{
    // What each case must have loaded, read back from the theme.
    using Check = gint (*)(const MarlTheme *);
    struct Case { const char *what; Rc rc; gint colours; Check read; gint expected; };
    const Case cases[] = {
        {"as many colours as the rules", complete_rc(), 7,
         [](const MarlTheme *t) { return t->numballs; }, 7},
        {"more colours than the rules", complete_rc(), 5,
         [](const MarlTheme *t) { return t->numballs; }, 7},
        {"two jump phases", with(complete_rc(), "ball.1.jump.numbers", "2"), 7,
         [](const MarlTheme *t) { return t->balls[0].jumpphases; }, 2},
        {"delay zero", with(complete_rc(), "ball.1.jump.1.usec", "0"), 7,
         [](const MarlTheme *t) { return t->balls[0].delays[0]; }, 0},
        {"negative delay", with(complete_rc(), "ball.1.jump.2.usec", "-5"), 7,
         [](const MarlTheme *t) { return t->balls[0].delays[1]; }, -5},
        {"largest image", with(complete_rc(), "cell", "largest.png"), 7,
         [](const MarlTheme *t) { return t->emptycell.xsize * 10000 + t->emptycell.ysize; },
         UT_IMAGE_MAX_SIDE * 10000 + UT_IMAGE_MAX_SIDE},
    };
    int n = 0;
    for (const Case &c : cases) {
        const std::string dir = system_ + "T" + std::to_string(n++) + "/";
        write_theme(dir, c.rc);
        if (n == G_N_ELEMENTS(cases))
            write_png(dir + "largest.png", UT_IMAGE_MAX_SIDE, UT_IMAGE_MAX_SIDE);
        rules_set_colors(c.colours);
        MarlTheme *theme = theme_load_from_dir(dir.c_str());
        EXPECT_NE(theme, nullptr) << c.what;
        if (theme) {
            EXPECT_EQ(c.read(theme), c.expected) << c.what;
        }
        theme_free(theme);
    }
    rules_set_colors(8);
    MarlTheme *too_few = theme_load_from_dir((system_ + "T0/").c_str());
    EXPECT_EQ(too_few, nullptr);
    theme_free(NULL);
}

TEST_F(ThemeTest, ImagesDeclaringHugeSizesAreRefusedBeforeAnyPixbufIsMade)
{
    write_theme(user_ + "Good", complete_rc());
    ASSERT_EQ(load_theme("Good"), 1);
    MarlTheme *const good = current_theme;
    {
        DialogCloser closer; // GTK's dialog icons, made once
        ut_simple_message_box("icons");
    }
    struct Case { const char *what; guint32 width, height; std::string data; };
    const Case cases[] = {
        {"RGB PNG of 1024 x 262144", 1024, 262144, png_declaring(1024, 262144, 2)},
        {"PNG one pixel too wide", UT_IMAGE_MAX_SIDE + 1, 1, png_declaring(UT_IMAGE_MAX_SIDE + 1, 1, 6)},
        {"PNG one pixel too tall", 1, UT_IMAGE_MAX_SIDE + 1, png_declaring(1, UT_IMAGE_MAX_SIDE + 1, 2)},
        {"palette PNG", 4000, 4000, png_declaring(4000, 4000, 3)},
        {"BMP", 30000, 20000, bmp_declaring(30000, 20000)},
    };
    int n = 0;
    for (const Case &c : cases) {
        const std::string name = "Huge" + std::to_string(n++);
        write_theme(user_ + name, with(complete_rc(), "ball.2.jump.1", "huge.png"));
        write_file(user_ + name + "/huge.png", c.data);
        const gint made = made_pixbufs();
        const gint live = live_pixbufs();
        DialogCloser closer;
        EXPECT_EQ(load_theme(name.c_str()), 0) << c.what;
        EXPECT_EQ(current_theme, good) << c.what;
        // The images before it were made; the huge one never was.
        EXPECT_EQ(made_pixbufs() - made, 1 + 2 * 2 + 3) << c.what;
        EXPECT_EQ(live_pixbufs(), live) << c.what;
        const std::string expected = "Image file “" + user_ + name + "/huge.png” is too large: " +
                                     std::to_string(c.width) + " × " + std::to_string(c.height) +
                                     " pixels, at most 1024 × 1024 are read";
        ASSERT_EQ(closer.texts().size(), 1u) << c.what;
        EXPECT_EQ(closer.texts()[0], expected);
    }
}

TEST_F(ThemeTest, FifoInPlaceOfAFileFailsAtOnce)
{
    // Nothing ever opens these FIFOs for writing: a load that opened one
    // for reading the ordinary way would wait for ever.
    write_theme(user_ + "FifoRc", complete_rc());
    const std::string rc = user_ + "FifoRc/themerc";
    g_remove(rc.c_str());
    ASSERT_EQ(mkfifo(rc.c_str(), 0600), 0);
    write_theme(user_ + "FifoImage", with(complete_rc(), "ball.1.small", "fifo.png"));
    const std::string image = user_ + "FifoImage/fifo.png";
    ASSERT_EQ(mkfifo(image.c_str(), 0600), 0);

    testing::internal::CaptureStderr();
    EXPECT_EQ(load_theme("FifoRc"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "trc_open: open() " + rc + " failed: not a regular file\n");
    DialogCloser closer;
    EXPECT_EQ(load_theme("FifoImage"), 0);
    ASSERT_EQ(closer.texts().size(), 1u);
    EXPECT_EQ(closer.texts()[0], "Failed to open file “" + image + "”: not a regular file");
    // The catalogue only asks whether a themerc is there.
    const std::vector<std::string> names = names_of(theme_get_available_in(home_.c_str(), system_.c_str()));
    EXPECT_NE(std::find(names.begin(), names.end(), "FifoRc"), names.end());
}

TEST_F(ThemeTest, PerUserCopyHidesTheSystemOne)
{
    write_theme(system_ + "Both", complete_rc());
    write_theme(user_ + "Both", complete_rc());
    write_theme(system_ + "SystemOnly", complete_rc());
    g_mkdir_with_parents((user_ + "Empty").c_str(), 0755);
    write_theme(system_ + "Empty", complete_rc());

    struct Case { const char *name; std::string expected; };
    const Case cases[] = {
        {"Both", user_ + "Both/"},
        {"SystemOnly", system_ + "SystemOnly/"},
        {"Empty", user_ + "Empty/"},
        {"Absent", ""},
    };
    for (const Case &c : cases) {
        gchar *dir = theme_find_dir_in(home_.c_str(), system_.c_str(), c.name);
        EXPECT_EQ(dir ? std::string(dir) : std::string(), c.expected) << c.name;
        g_free(dir);
    }

    // The empty per-user directory wins, so the load fails on its themerc.
    gchar *dir = theme_find_dir_in(home_.c_str(), system_.c_str(), "Empty");
    testing::internal::CaptureStderr();
    EXPECT_EQ(theme_load_from_dir(dir), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("trc_open: open() " + user_ + "Empty/themerc failed:", 0), 0u) << err;
    g_free(dir);

    // The public look-up takes the per-user directory from HOME.
    dir = theme_find_dir("Both");
    EXPECT_EQ(std::string(dir ? dir : ""), user_ + "Both/");
    g_free(dir);
}

std::vector<std::string> names_of(gchar **names)
{
    std::vector<std::string> v;
    for (gchar **n = names; *n; n++)
        v.push_back(*n);
    g_strfreev(names);
    return v;
}

TEST_F(ThemeTest, CatalogueListsEachThemeOnce)
{
    write_theme(system_ + "Alpha", complete_rc());
    write_theme(system_ + "Both", complete_rc());
    g_mkdir_with_parents((system_ + "NoRc").c_str(), 0755);
    ASSERT_TRUE(write_file(system_ + "plain", "not a directory\n"));
    write_theme(user_ + "Both", complete_rc());
    write_theme(user_ + "Beta", complete_rc());
    write_theme(user_ + "both", complete_rc());

    const std::vector<std::string> names = names_of(theme_get_available_in(home_.c_str(), system_.c_str()));
    EXPECT_EQ(std::multiset<std::string>(names.begin(), names.end()),
              (std::multiset<std::string>{"Alpha", "Both", "Beta", "both"}));
    // System themes come first, so "Both" stands where its system copy is.
    const auto pos = [&](const char *n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
    EXPECT_LT(pos("Both"), pos("Beta"));
    EXPECT_LT(pos("Alpha"), pos("both"));

    EXPECT_TRUE(names_of(theme_get_available_in((root_ + "/nohome").c_str(), (root_ + "/nosystem/").c_str())).empty());
}

TEST_F(ThemeTest, WithoutHomeOnlySystemAndWorkingDirectoryCount)
{
    write_theme(system_ + "Alpha", complete_rc());
    write_theme(user_ + "Beta", complete_rc());
    const std::string cwd = root_ + "/cwd";
    write_theme(cwd + "/Here", complete_rc());
    ASSERT_EQ(chdir(cwd.c_str()), 0);

    gchar *dir = theme_find_dir_in(NULL, system_.c_str(), "Alpha");
    EXPECT_EQ(std::string(dir ? dir : ""), system_ + "Alpha/");
    g_free(dir);
    EXPECT_EQ(theme_find_dir_in(NULL, system_.c_str(), "Beta"), nullptr);
    EXPECT_EQ(theme_find_dir_in(NULL, system_.c_str(), "Here"), nullptr);
    EXPECT_EQ(names_of(theme_get_available_in(NULL, system_.c_str())),
              (std::vector<std::string>{"Alpha", "Here"}));

    // The public forms read HOME themselves.
    g_unsetenv("HOME");
    EXPECT_EQ(theme_find_dir("Beta"), nullptr);
    const std::vector<std::string> names = names_of(theme_get_available());
    EXPECT_NE(std::find(names.begin(), names.end(), "Here"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "Beta"), names.end());
}

// ---- the themes that ship in data/ ----

std::string shipped_dir()
{
    const gchar *src = g_getenv("QUORB_TEST_SRCDIR");
    return src ? std::string(src) + "/data/themes/" : std::string();
}

TEST_F(ThemeTest, ShippedThemesLoadAndFitTheirCells)
{
    const std::string themes = shipped_dir();
    ASSERT_FALSE(themes.empty()) << "QUORB_TEST_SRCDIR is not set";
    const std::map<std::string, int> cells = {{"Big", 48}, {"Small", 24}, {"Symbols", 48}, {"Huge", 96}};
    for (const gint colours : {rules_get_classic_colors(), 12}) {
        rules_set_colors(colours);
        for (const auto &[name, cell] : cells) {
            SCOPED_TRACE(name + " with " + std::to_string(colours) + " colours");
            DialogCloser closer;
            MarlTheme *t = theme_load_from_dir((themes + name + "/").c_str());
            ASSERT_NE(t, nullptr);
            EXPECT_TRUE(closer.texts().empty());
            EXPECT_EQ(t->emptycell.xsize, cell);
            EXPECT_EQ(t->emptycell.ysize, cell);
            EXPECT_GE(t->numballs, 12);
            for (gint i = 0; i < t->numballs; i++) {
                const MarlBall &b = t->balls[i];
                std::vector<const MarlImage *> board = {&b.ball};
                gint cycle = 0;
                for (gint j = 0; j < b.jumpphases; j++) {
                    board.push_back(&b.jump[j]);
                    cycle += b.delays[j];
                }
                for (const MarlImage *img : board) {
                    EXPECT_LE(img->xsize, cell) << "ball " << i + 1;
                    EXPECT_LE(img->ysize, cell) << "ball " << i + 1;
                }
                EXPECT_LT(b.small.xsize, b.ball.xsize) << "ball " << i + 1;
                EXPECT_GE(b.jumpphases, 4) << "ball " << i + 1;
                EXPECT_GE(cycle, 400) << "ball " << i + 1;
                EXPECT_LE(cycle, 600) << "ball " << i + 1;
            }
            theme_free(t);
        }
    }
    const std::vector<std::string> names = names_of(theme_get_available_in(home_.c_str(), themes.c_str()));
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
              (std::set<std::string>{"Big", "Small", "Symbols", "Huge"}));
    EXPECT_EQ(names.size(), 4u);
}

// "Huge" is "Big" for high-density screens: the same balls, phases and
// delays, every picture twice as wide and high and, taken down to Big's
// size, the picture Big shows there.
TEST_F(ThemeTest, HugeIsBigAtTwiceTheSize)
{
    const std::string themes = shipped_dir();
    ASSERT_FALSE(themes.empty()) << "QUORB_TEST_SRCDIR is not set";
    rules_set_colors(12);
    MarlTheme *big = theme_load_from_dir((themes + "Big/").c_str());
    MarlTheme *huge = theme_load_from_dir((themes + "Huge/").c_str());
    ASSERT_NE(big, nullptr);
    ASSERT_NE(huge, nullptr);
    // Largest difference of a channel between big and huge averaged over
    // each 2 x 2 block, and the mean difference; FALSE when huge is not
    // twice the size.
    auto compare = [](const MarlImage &b, const MarlImage &h, int *worst, double *mean) {
        if (h.xsize != 2 * b.xsize || h.ysize != 2 * b.ysize)
            return false;
        GdkPixbuf *pb = b.pixbuf, *ph = h.pixbuf;
        const int nb = gdk_pixbuf_get_n_channels(pb), nh = gdk_pixbuf_get_n_channels(ph);
        const int rb = gdk_pixbuf_get_rowstride(pb), rh = gdk_pixbuf_get_rowstride(ph);
        const guchar *db = gdk_pixbuf_get_pixels(pb), *dh = gdk_pixbuf_get_pixels(ph);
        long total = 0, count = 0;
        *worst = 0;
        for (int y = 0; y < b.ysize; y++)
            for (int x = 0; x < b.xsize; x++)
                for (int c = 0; c < MIN(nb, nh); c++) {
                    // Colours weighed by their alpha, as they are seen.
                    auto seen = [](const guchar *p, int n, int c) { return n == 4 && c < 3 ? p[c] * p[3] / 255 : p[c]; };
                    int sum = 0;
                    for (int k = 0; k < 4; k++)
                        sum += seen(dh + (2 * y + k / 2) * rh + (2 * x + k % 2) * nh, nh, c);
                    const int d = std::abs((sum + 2) / 4 - seen(db + y * rb + x * nb, nb, c));
                    *worst = MAX(*worst, d);
                    total += d;
                    count++;
                }
        *mean = double(total) / double(MAX(count, 1));
        return true;
    };
    auto expect_twice = [&](const MarlImage &b, const MarlImage &h, const std::string &what) {
        int worst = 0;
        double mean = 0;
        ASSERT_TRUE(compare(b, h, &worst, &mean))
            << what << ": " << h.xsize << "x" << h.ysize << " against " << b.xsize << "x" << b.ysize;
        EXPECT_LT(mean, 3.0) << what;
    };
    // Drawn at its own size, not scaled up: a ball's outline is twice as
    // long, so twice as many pixels are partly covered; a picture scaled up
    // from Big has four times as many or more, its edge blurred.
    auto edge_pixels = [](const MarlImage &img) {
        GdkPixbuf *p = img.pixbuf;
        if (gdk_pixbuf_get_n_channels(p) != 4)
            return 0;
        int n = 0;
        const guchar *d = gdk_pixbuf_get_pixels(p);
        for (int y = 0; y < img.ysize; y++)
            for (int x = 0; x < img.xsize; x++) {
                const guchar a = d[y * gdk_pixbuf_get_rowstride(p) + x * 4 + 3];
                n += a > 0 && a < 255;
            }
        return n;
    };
    EXPECT_EQ(huge->numballs, 12);
    ASSERT_EQ(huge->numballs, big->numballs);
    for (gint i = 0; i < big->numballs; i++) {
        const int b = edge_pixels(big->balls[i].small), h = edge_pixels(huge->balls[i].small);
        EXPECT_GT(b, 0) << "ball " << i + 1;
        EXPECT_LT(h, 3 * b) << "ball " << i + 1 << ": the edge of a scaled picture";
    }
    expect_twice(big->emptycell, huge->emptycell, "cell");
    for (gint i = 0; i < big->numballs; i++) {
        const MarlBall &b = big->balls[i], &h = huge->balls[i];
        const std::string n = "ball " + std::to_string(i + 1);
        expect_twice(b.ball, h.ball, n);
        expect_twice(b.small, h.small, n + " small");
        ASSERT_EQ(h.jumpphases, b.jumpphases) << n;
        for (gint j = 0; j < b.jumpphases; j++) {
            expect_twice(b.jump[j], h.jump[j], n + " jump " + std::to_string(j + 1));
            EXPECT_EQ(h.delays[j], b.delays[j]) << n;
        }
    }
    theme_free(big);
    theme_free(huge);
}

} // namespace

namespace {

// The player's own copy of an installed theme that does not load (empty,
// broken, an oversized description) gives way to the installed one, and
// standard error says so; without an installed one the load fails as ever.
TEST_F(ThemeTest, OwnCopyThatDoesNotLoadGivesWayToTheInstalledOne)
{
    write_theme(system_ + "Big", complete_rc());
    // The installed copy is told apart by its cell size.
    write_png(system_ + "Big/cell.png", 44, 30);
    struct Case {
        const char *what;
        std::function<void(const std::string &dir)> make;
    };
    const Case cases[] = {
        {"empty directory", [](const std::string &dir) { g_mkdir_with_parents(dir.c_str(), 0755); }},
        {"broken description", [](const std::string &dir) {
             write_theme(dir, without(complete_rc(), "ball.3.small"));
         }},
        {"2 GB sparse description", [](const std::string &dir) {
             write_theme(dir, complete_rc());
             ASSERT_EQ(truncate((dir + "/themerc").c_str(), off_t(2) << 30), 0);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string own = user_ + "Big";
        remove_tree(own);
        c.make(own);
        theme_on_quit(NULL);
        testing::internal::CaptureStderr();
        EXPECT_EQ(load_theme_in(home_.c_str(), system_.c_str(), "Big"), 1);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(theme_get_width(), 44) << "not the installed copy";
        EXPECT_NE(err.find("quorb: the theme \"Big\" in " + own + "/ does not load; trying the installed one\n"),
                  std::string::npos) << err;

        // Without an installed copy nothing loads.
        remove_tree(own);
        c.make(user_ + "Mine");
        testing::internal::CaptureStderr();
        EXPECT_EQ(load_theme_in(home_.c_str(), system_.c_str(), "Mine"), 0);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(theme_get_width(), 44) << "the current theme changed";
        remove_tree(user_ + "Mine");
    }
    // A good copy of the player's own still comes first.
    write_theme(user_ + "Big", complete_rc());
    EXPECT_EQ(load_theme_in(home_.c_str(), system_.c_str(), "Big"), 1);
    EXPECT_EQ(theme_get_width(), 40);
}

} // namespace
