#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gdk/gdkx.h>
#include <png.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "game.h"
#include "gtkutils.h"
#include "gui_support.h"
#include "halloffame.h"
#include "mainwin.h"
#include "play_support.h"
#include "png_crc.h"
#include "tempdir.h"

namespace {

TEST(GtkUtilsTest, MessageTextIsShownLiterally)
{
    DialogCloser closer;
    // Used as a printf format, this text would make %s and %d read arguments nobody passed and %n
    // write through one, so it has to come out of the box unchanged.
    ut_simple_message_box("Failed loading theme \"%s%d%n\"!\n");
    ut_simple_message_box_with_title("Score writer gone", "Who Killed Bambi?");
    // The count is asserted because the indexing below would run past the end of the vectors if a
    // box had not been recorded.
    ASSERT_EQ(closer.texts().size(), 2u);
    EXPECT_EQ(closer.texts()[0], "Failed loading theme \"%s%d%n\"!\n");
    EXPECT_EQ(closer.titles()[1], "Who Killed Bambi?");
}

// Where a window shows on the screen: its top-left pixel and its size.
struct Placed {
    gint x = 0, y = 0, w = 0, h = 0;
};

// The window must be realized, since its GDK window is read directly. The origin is in screen
// coordinates and belongs to the window's own area, without any frame a window manager draws, so
// two results can be compared with each other.
Placed placed(GtkWidget *window)
{
    Placed p;
    gdk_window_get_origin(window->window, &p.x, &p.y);
    gdk_drawable_get_size(window->window, &p.w, &p.h);
    return p;
}

// What a message box showed of its placement, read while it is open.
struct BoxSeen {
    bool seen = false;
    GtkWindow *parent = NULL;
    Placed where;
};

// Timeout callback that catches a message box while its caller is still waiting for it. It returns
// TRUE to be called again until a mapped message dialog exists, then records what it sees, answers
// the dialog and returns FALSE, which removes the timeout.
gboolean look_at_message_box(gpointer data)
{
    auto *box = static_cast<BoxSeen *>(data);
    GList *tops = gtk_window_list_toplevels();
    GtkWidget *dialog = NULL;
    for (GList *l = tops; l; l = l->next)
        if (GTK_IS_MESSAGE_DIALOG(l->data) && GTK_WIDGET_MAPPED(GTK_WIDGET(l->data)))
            dialog = GTK_WIDGET(l->data);
    // Only the list belongs to the caller; the windows in it do not, so the dialog found stays
    // valid after this.
    g_list_free(tops);
    if (!dialog)
        return TRUE;
    // Once mapped it is where it was put.
    gdk_display_sync(gdk_display_get_default());
    box->seen = true;
    box->parent = gtk_window_get_transient_for(GTK_WINDOW(dialog));
    box->where = placed(dialog);
    // The answer comes last: it ends the wait of the code that opened the box, after which the
    // dialog may no longer be there to measure.
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CLOSE);
    return FALSE;
}

TEST(GtkUtilsTest, OtherWindowsOpenOnTheMainWindowCentred)
{
    play_environment();
    write_score_file({});
    GtkWidget *main = mw_get_window();
    EXPECT_EQ(ut_main_window(), main);
    // Away from the screen's corner, so that centred is not where a window
    // opens anyway.
    gtk_window_move(GTK_WINDOW(main), 300, 200);
    settle_board();
    const Placed m = placed(main);
    ASSERT_EQ(m.x, 300);
    // Centres are compared instead of corners, with a pixel of slack because both halves are
    // rounded down. With the main window at x 300 and 501 wide the centre is 300 + 250 = 550; a
    // window 200 wide passes at 450, and also at 451, where its centre is 551.
    auto expect_centred = [&](const Placed &p, const char *what) {
        EXPECT_NEAR(p.x + p.w / 2, m.x + m.w / 2, 1) << what;
        EXPECT_NEAR(p.y + p.h / 2, m.y + m.h / 2, 1) << what;
    };

    struct Case {
        const char *what;
        void (*open)();
        const char *wmclass;
    };
    // The lambdas capture nothing, which is what lets them convert to the plain function pointer
    // in Case. The class name beside each is how its window is found again once it is open.
    const Case windows[] = {
        {"a window of ut_window_new", [] {
             GtkWidget *w = ut_window_new("Rules", "quorb_Rules", "quorb", TRUE, TRUE, TRUE, 5);
             gtk_widget_set_size_request(w, 200, 100);
             gtk_widget_show_all(w);
         }, "quorb_Rules"},
        {"the hall of fame", [] { show_hall_of_fame(0, NULL); }, "quorb-scores"},
        {"the name entry", [] { input_name_dialog(); }, "quorb_Inputname"},
    };
    for (const Case &c : windows) {
        c.open();
        pump_events(50);
        // The first pump lets GTK send its requests, the sync waits until the server has handled
        // them, and the second pump delivers the events this caused. Measuring earlier could give
        // a position from before the move.
        gdk_display_sync(gdk_display_get_default());
        pump_events();
        const std::vector<GtkWindow *> found = find_windows(c.wmclass);
        // Exactly one match is required, so a window left over from the previous round would be
        // noticed here; that is why each round ends by closing what it opened.
        ASSERT_EQ(found.size(), 1u) << c.what;
        EXPECT_EQ(gtk_window_get_transient_for(found[0]), GTK_WINDOW(main)) << c.what;
        expect_centred(placed(GTK_WIDGET(found[0])), c.what);
        close_dialogs();
    }

    BoxSeen box;
    // The timeout has to be installed before the box opens, because the call below returns only
    // after the box has been answered.
    const guint source = g_timeout_add(20, look_at_message_box, &box);
    ut_simple_message_box("Unable to read score.\n");
    // After a sighting the callback has already removed its own source. Otherwise the source is
    // still live and holds a pointer to the local box, so it must go before this function returns.
    if (!box.seen)
        g_source_remove(source);
    ASSERT_TRUE(box.seen);
    EXPECT_EQ(box.parent, GTK_WINDOW(main));
    expect_centred(box.where, "a message box");

    gtk_window_move(GTK_WINDOW(main), 0, 0);
    settle_board();
    leave_play_environment();
}

// Emits the key signal straight on the window, with no trip through the X server and no dependence
// on keyboard focus. Only the type, window and key value are filled in; the rest of the event is
// zero, so no modifier is down. The result is what the handlers returned, FALSE when none took the
// key.
gboolean send_key(GtkWidget *window, guint keyval)
{
    GdkEventKey event = {};
    event.type = GDK_KEY_PRESS;
    event.window = window->window;
    event.keyval = keyval;
    gboolean handled = FALSE;
    g_signal_emit_by_name(window, "key_press_event", &event, &handled);
    return handled;
}

TEST(GtkUtilsTest, EscapeClosesOnlyWindowsThatAskForIt)
{
    GtkWidget *closing = ut_window_new("Rules", "quorb_Rules", "quorb", TRUE, FALSE, FALSE, 5);
    GtkWidget *staying = ut_window_new("quorb", "quorb_Main", "quorb", FALSE, FALSE, FALSE, 0);
    gtk_widget_show_all(closing);
    gtk_widget_show_all(staying);
    pump_events();
    EXPECT_EQ(GTK_WINDOW(closing)->wmclass_name, std::string("quorb_Rules"));
    EXPECT_EQ(GTK_WINDOW(closing)->wmclass_class, std::string("quorb"));
    EXPECT_EQ(gtk_container_get_border_width(GTK_CONTAINER(closing)), 5u);
    EXPECT_FALSE(gtk_window_get_resizable(GTK_WINDOW(closing)));

    gboolean destroyed = FALSE;
    // The flag is a local of the test, so it can still be read when the window is gone. The plus
    // sign turns the lambda into a function pointer, which the G_CALLBACK cast needs.
    g_signal_connect(closing, "destroy", G_CALLBACK(+[](GtkWidget *, gpointer flag) {
                         *static_cast<gboolean *>(flag) = TRUE;
                     }), &destroyed);
    // An ordinary key goes first, to show that the window closes because of Escape and not because
    // of just any key press.
    EXPECT_FALSE(send_key(closing, GDK_a));
    EXPECT_FALSE(destroyed);
    EXPECT_TRUE(send_key(closing, GDK_Escape));
    EXPECT_TRUE(destroyed);

    EXPECT_FALSE(send_key(staying, GDK_Escape));
    EXPECT_TRUE(GTK_WIDGET_VISIBLE(staying));
    gtk_widget_destroy(staying);
}

TEST(GtkUtilsTest, ButtonsAndSpinButtons)
{
    GtkWidget *window = ut_window_new("t", "quorb_Test", "quorb", TRUE, TRUE, TRUE, 5);
    GtkWidget *box = gtk_vbox_new(FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);

    // The swapped form hands its data to the handler: the window, not the button.
    GtkWidget *close = ut_button_new_stock_swap("gtk-close", G_CALLBACK(gtk_widget_destroy),
                                                window, box);
    EXPECT_TRUE(GTK_WIDGET_CAN_DEFAULT(close));
    GtkWidget *end = ut_spin_button_new("Board width", 4, 99, 9, box);
    GtkWidget *start = ut_spin_button_new_start("Time limit (seconds): ", 4, 99, 9, box);
    for (GtkWidget *spin : {end, start}) {
        GtkAdjustment *adj = gtk_spin_button_get_adjustment(GTK_SPIN_BUTTON(spin));
        EXPECT_EQ(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(spin)), 9);
        EXPECT_EQ(adj->lower, 4);
        EXPECT_EQ(adj->upper, 99);
        EXPECT_EQ(adj->step_increment, 1);
        EXPECT_TRUE(gtk_spin_button_get_numeric(GTK_SPIN_BUTTON(spin)));
    }
    // Packing is a property of the child within its box, so it is asked of the parent. This works
    // only for a widget put directly into a GtkBox, as both spin buttons must therefore be.
    auto pack_type = [](GtkWidget *w) {
        GtkPackType type;
        gtk_box_query_child_packing(GTK_BOX(gtk_widget_get_parent(w)), w, NULL, NULL, NULL, &type);
        return type;
    };
    EXPECT_EQ(pack_type(end), GTK_PACK_END);
    EXPECT_EQ(pack_type(start), GTK_PACK_START);
    GtkWidget *check = ut_check_button_new("Enable time limit", TRUE, box);
    EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(check)));

    gtk_widget_show_all(window);
    gboolean destroyed = FALSE;
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget *, gpointer flag) {
                         *static_cast<gboolean *>(flag) = TRUE;
                     }), &destroyed);
    gtk_button_clicked(GTK_BUTTON(close));
    EXPECT_TRUE(destroyed);
}

// ---- image decoding ----

using Bytes = std::string;

// The string may hold zero bytes, so its size counts, not a terminator. A file that cannot be
// opened gives an empty string, the same as an empty file.
Bytes read_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string &path, const Bytes &bytes)
{
    // The stream is a temporary that is flushed and closed at the end of this statement, so the
    // file is complete when the next call decodes it. Earlier content is replaced.
    std::ofstream(path, std::ios::binary) << bytes;
}

// Reads four bytes, most significant first, as PNG stores its numbers: 00 00 01 10 gives 272.
// Going through guchar matters where char is signed, since a byte of 0xff would otherwise widen to
// 0xffffffff and spoil the upper bits. The caller makes sure that four bytes are there.
guint32 be32(const Bytes &b, size_t at)
{
    return guint32(guchar(b[at])) << 24 | guint32(guchar(b[at + 1])) << 16 |
           guint32(guchar(b[at + 2])) << 8 | guint32(guchar(b[at + 3]));
}

// Gives the offset of the data of the first chunk of the given type.
size_t chunk_data(const Bytes &png, const char *type)
{
    // Chunks follow the 8-byte signature, each made of a length, a type, the data and a CRC, so a
    // chunk takes 12 bytes more than its data. IHDR starts at 8 with 13 bytes of data: its data is
    // at 16 and the next chunk at 8 + 12 + 13 = 33. The bound keeps the length and type inside the
    // string.
    for (size_t pos = 8; pos + 12 <= png.size(); pos += 12 + be32(png, pos))
        if (png.compare(pos + 4, 4, type) == 0)
            return pos + 8;
    // This marks the test as failed without stopping it. The 0 returned is no real data offset, as
    // the first one possible is 16.
    ADD_FAILURE() << "no " << type << " chunk";
    return 0;
}

// Rewrites the CRC of the chunk whose data starts at data_at, so that a
// change inside the chunk is seen by the image decoder, not the CRC check.
void fix_crc(Bytes *png, size_t data_at)
{
    // The length field sits 8 bytes before the data and the type 4 bytes before it. The CRC covers
    // type and data but not the length: for IHDR, with its data at 16, that is bytes 12 to 28, and
    // the result goes to bytes 29 to 32, highest byte first.
    const guint32 len = be32(*png, data_at - 8);
    const guint32 crc = png_crc(png->substr(data_at - 4, len + 4));
    for (int k = 0; k < 4; k++)
        (*png)[data_at + len + size_t(k)] = char(crc >> (24 - 8 * k));
}

// A w x h PNG of the given libpng colour type and depth, written without
// compression, with a colour gradient; tRNS adds a transparent colour.
void write_png_kind(const std::string &path, int type, int depth, bool interlaced, bool trns)
{
    const int w = 13, h = 7;
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, depth, type, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Level 0 stores the bytes as they are, which gives the image data a known layout. The damage
    // tests below rely on that when they change a byte at a fixed offset.
    png_set_compression_level(png, 0);
    png_color palette[4] = {{10, 20, 30}, {200, 0, 0}, {0, 200, 0}, {0, 0, 200}};
    if (type == PNG_COLOR_TYPE_PALETTE)
        png_set_PLTE(png, info, palette, 4);
    png_color_16 key = {};
    // For a palette image these are the alphas of the first two entries, one fully transparent and
    // one about half; entries without an alpha are opaque. Other types pass a count of 0 and use
    // the colour key instead.
    png_byte alpha[2] = {0, 128};
    if (trns)
        png_set_tRNS(png, info, alpha, type == PNG_COLOR_TYPE_PALETTE ? 2 : 0, &key);
    png_write_info(png, info);
    const int channels = png_get_channels(png, info), bytes = depth / 8 ? depth / 8 : 1;
    std::vector<png_byte> buf(size_t(w * h * channels * bytes));
    // Palette samples are indexes and must stay below the four entries set above. Other samples
    // step by 37 and wrap at 256, giving 0, 37, 74 and so on up to 222, then 3, so neighbouring
    // bytes differ and swapped channels or shifted rows show up.
    for (size_t i = 0; i < buf.size(); i++)
        buf[i] = png_byte(type == PNG_COLOR_TYPE_PALETTE ? i % 4 : i * 37 % 256);
    // The row pointers point into buf, which must not be resized until the image is written. For
    // 8-bit RGB a row is 13 * 3 = 39 bytes, so row 1 starts at 39.
    std::vector<png_bytep> rows;
    for (int y = 0; y < h; y++)
        rows.push_back(&buf[size_t(y * w * channels * bytes)]);
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    fclose(f);
}

// Both decoders give the same outcome: the same image, or no image and the
// same error.
void expect_same_decoding(const std::string &path, const std::string &what)
{
    SCOPED_TRACE(what);
    GError *want_error = NULL, *got_error = NULL;
    GdkPixbuf *want = gdk_pixbuf_new_from_file(path.c_str(), &want_error);
    GdkPixbuf *got = ut_pixbuf_new_from_file(path.c_str(), &got_error);
    // Both must succeed or both fail. Past this line, testing one of the two results is enough to
    // know about the other.
    ASSERT_EQ(got != NULL, want != NULL);
    if (!want) {
        ASSERT_NE(got_error, nullptr);
        EXPECT_EQ(std::string(got_error->message), want_error->message);
        EXPECT_EQ(got_error->domain, want_error->domain);
        EXPECT_EQ(got_error->code, want_error->code);
        g_error_free(want_error);
        g_error_free(got_error);
        return;
    }
    const int w = gdk_pixbuf_get_width(want), h = gdk_pixbuf_get_height(want);
    const int n = gdk_pixbuf_get_n_channels(want);
    EXPECT_EQ(gdk_pixbuf_get_width(got), w);
    EXPECT_EQ(gdk_pixbuf_get_height(got), h);
    EXPECT_EQ(gdk_pixbuf_get_n_channels(got), n);
    EXPECT_EQ(gdk_pixbuf_get_has_alpha(got), gdk_pixbuf_get_has_alpha(want));
    EXPECT_EQ(gdk_pixbuf_get_bits_per_sample(got), gdk_pixbuf_get_bits_per_sample(want));
    // A differing size is reported above but does not stop the function, so the pixel loop is held
    // back here: comparing rows of unequal length could read past the smaller image.
    const bool same_shape = gdk_pixbuf_get_width(got) == w && gdk_pixbuf_get_height(got) == h &&
                            gdk_pixbuf_get_n_channels(got) == n;
    // Rows are compared one at a time over w * n bytes, because the bytes that pad a row to its
    // rowstride have no defined content and the two strides may differ. A 13-pixel RGB row has 39
    // bytes that count, even if the next row starts at 40.
    for (int y = 0; same_shape && y < h; y++) {
        EXPECT_EQ(memcmp(gdk_pixbuf_get_pixels(got) + y * gdk_pixbuf_get_rowstride(got),
                         gdk_pixbuf_get_pixels(want) + y * gdk_pixbuf_get_rowstride(want), size_t(w * n)), 0)
            << "row " << y;
    }
    g_object_unref(want);
    g_object_unref(got);
}

class DecodeTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test writes images without a
    // directory. Each test gets its own fixture object, and with it its own tmp_.
    void SetUp() override { ASSERT_TRUE(tmp_.ok()); }
    std::string file(const std::string &name) const { return tmp_.file(name); }
    TempDir tmp_{"quorb-decode-XXXXXX"};
};

TEST_F(DecodeTest, EveryKindOfImageDecodesAsGdkPixbufDecodesIt)
{
    for (const bool alpha : {false, true}) {
        GdkPixbuf *pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, 9, 5);
        // The colour is given as red, green, blue, alpha: 0x30, 0x80, 0xc0 and 0x40. The pixbuf
        // without an alpha channel ignores the last byte.
        gdk_pixbuf_fill(pb, 0x3080c040);
        ASSERT_TRUE(gdk_pixbuf_save(pb, file(alpha ? "rgba.png" : "rgb.png").c_str(), "png", NULL, NULL));
        ASSERT_TRUE(gdk_pixbuf_save(pb, file(alpha ? "rgba.bmp" : "rgb.bmp").c_str(), "bmp", NULL, NULL));
        g_object_unref(pb);
    }
    struct Kind { const char *name; int type, depth; bool interlaced, trns; };
    const Kind kinds[] = {
        {"rgb8.png", PNG_COLOR_TYPE_RGB, 8, false, false},
        {"rgba8.png", PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false},
        {"rgb16.png", PNG_COLOR_TYPE_RGB, 16, false, false},
        {"rgba16.png", PNG_COLOR_TYPE_RGB_ALPHA, 16, false, false},
        {"rgb8-trns.png", PNG_COLOR_TYPE_RGB, 8, false, true},
        {"rgb8-interlaced.png", PNG_COLOR_TYPE_RGB, 8, true, false},
        {"gray8.png", PNG_COLOR_TYPE_GRAY, 8, false, false},
        {"gray-alpha8.png", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false},
        {"palette.png", PNG_COLOR_TYPE_PALETTE, 8, false, false},
        {"palette-trns.png", PNG_COLOR_TYPE_PALETTE, 8, false, true},
    };
    for (const Kind &k : kinds)
        write_png_kind(file(k.name), k.type, k.depth, k.interlaced, k.trns);
    for (const char *name : {"rgb.png", "rgba.png", "rgb.bmp", "rgba.bmp"})
        expect_same_decoding(file(name), name);
    for (const Kind &k : kinds)
        expect_same_decoding(file(k.name), k.name);

    // The images that ship with quorb.
    const gchar *src = g_getenv("QUORB_TEST_SRCDIR");
    ASSERT_NE(src, nullptr) << "QUORB_TEST_SRCDIR is not set";
    int shipped = 0;
    for (const std::string theme : {"Big", "Small", "Symbols", "Huge"}) {
        const std::string dir = std::string(src) + "/data/themes/" + theme + "/";
        GDir *d = g_dir_open(dir.c_str(), 0, NULL);
        ASSERT_NE(d, nullptr) << dir;
        // The name belongs to the open directory handle, so it is not freed here and is used
        // before the next read.
        while (const gchar *name = g_dir_read_name(d)) {
            if (!g_str_has_suffix(name, ".png"))
                continue;
            expect_same_decoding(dir + name, theme + "/" + name);
            shipped++;
        }
        g_dir_close(d);
    }
    // Without this, directories holding no PNG would let the test pass with nothing compared.
    EXPECT_GT(shipped, 0);
}

// GdkPixbuf's incremental PNG loader takes a truncated or damaged file as a
// partly blank image; decoding from the file rejects it, and so must we.
TEST_F(DecodeTest, DamagedFilesFailWithGdkPixbufsMessage)
{
    write_png_kind(file("good.png"), PNG_COLOR_TYPE_RGB, 8, false, false);
    const Bytes good = read_bytes(file("good.png"));
    ASSERT_GT(good.size(), 100u);

    Bytes taller = good; // IHDR promises more rows than the image data holds
    // Bytes 4 to 7 of the IHDR data are the height, so this raises its lowest byte from 7 to 12
    // while the image data still holds 7 rows. The CRC is then renewed, or the file would be
    // refused for its checksum before the missing rows mattered.
    taller[chunk_data(good, "IHDR") + 7] = char(guchar(taller[chunk_data(good, "IHDR") + 7]) + 5);
    fix_crc(&taller, chunk_data(good, "IHDR"));
    Bytes bad_deflate = good; // the stored block's length and its complement disagree
    // The stream begins with two zlib bytes and one block header byte, then two bytes of length
    // and two of its complement. Offset 4 is thus the high byte of the length, which no longer
    // matches its complement.
    bad_deflate[chunk_data(good, "IDAT") + 4] ^= 0x55;
    fix_crc(&bad_deflate, chunk_data(good, "IDAT"));
    Bytes bad_crc = good;
    // Offset 20 lies past those seven leading bytes, among the stored samples. The CRC is
    // deliberately left as it was, so that it disagrees with the data.
    bad_crc[chunk_data(good, "IDAT") + 20] ^= 0x01;

    struct Case { const char *what; Bytes bytes; };
    // The cuts follow the chunk layout: 33 bytes are the signature and the whole IHDR chunk (8 +
    // 25), and the last 12 bytes are IEND, which has no data. Bytes after IEND are included as
    // well, where the outcome is again whatever GdkPixbuf decides.
    const Case cases[] = {
        {"signature only", good.substr(0, 8)},
        {"cut after the header", good.substr(0, 33)},
        {"cut in the image data", good.substr(0, good.size() / 2)},
        {"cut before IEND", good.substr(0, good.size() - 12)},
        {"last byte missing", good.substr(0, good.size() - 1)},
        {"too little image data", taller},
        {"broken deflate stream", bad_deflate},
        {"wrong chunk CRC", bad_crc},
        {"trailing bytes after IEND", good + "trailing"},
        {"empty file", ""},
        {"text", "this is not an image\n"},
    };
    for (const Case &c : cases) {
        write_bytes(file("damaged.png"), c.bytes);
        expect_same_decoding(file("damaged.png"), c.what);
    }
    expect_same_decoding(file("absent.png"), "missing file");
    expect_same_decoding(tmp_.path(), "a directory");
}

// Files the PNG library only warns about (a damaged text chunk, interlacing
// it is not set up for) are decoded as GdkPixbuf decodes them, or refused as
// it refuses them, and nothing is printed: no library warning reaches the
// player's terminal.
TEST_F(DecodeTest, FilesThePngLibraryWarnsAboutDecodeSilently)
{
    write_png_kind(file("good.png"), PNG_COLOR_TYPE_RGB, 8, false, false);
    write_png_kind(file("interlaced.png"), PNG_COLOR_TYPE_RGB, 8, true, false);
    const Bytes good = read_bytes(file("good.png"));
    // A text chunk after the header whose checksum is wrong.
    const Bytes text = "tEXtComment\0hello";
    Bytes chunk = Bytes{0, 0, 0, char(text.size() - 4)} + text + "\0\0\0\0";
    // The 13 data bytes of IHDR and its 4 CRC bytes are skipped, which gives 16 + 13 + 4 = 33, the
    // boundary before the next chunk.
    const size_t at = chunk_data(good, "IHDR") + 13 + 4;
    write_bytes(file("bad-text-crc.png"), good.substr(0, at) + chunk + good.substr(at));
    for (const char *name : {"bad-text-crc.png", "interlaced.png"}) {
        expect_same_decoding(file(name), name);
        // The decoder alone, its standard error caught in a file.
        fflush(stderr);
        // The descriptor itself is redirected, so text is caught whichever way a library writes to
        // standard error. The original is kept in a duplicate, since dup2 closes what descriptor 2
        // referred to.
        const int saved = dup(2);
        const std::string caught = file("stderr");
        const int fd = open(caught.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        dup2(fd, 2);
        close(fd);
        GdkPixbuf *pb = ut_pixbuf_new_from_file(file(name).c_str(), NULL);
        // Buffered text must be flushed while descriptor 2 still leads to the file; after the
        // switch back it would reach the real standard error and be missed.
        fflush(stderr);
        dup2(saved, 2);
        close(saved);
        if (pb)
            g_object_unref(pb);
        EXPECT_EQ(read_bytes(caught), "") << name;
    }
}

} // namespace

namespace {

// What the window manager says of a window's frame: the frame is the window
// with the borders it publishes for each side, and the frame's share is
// their sum. Borders that would make the frame smaller than the window give
// it no share, and a property of fewer than four values is no frame at all.
TEST(GtkUtilsTest, FrameIsTheWindowWithThePublishedBorders)
{
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 300, 200);
    gtk_window_move(GTK_WINDOW(window), 400, 300);
    GdkRectangle frame;
    gint fw = -1, fh = -1;
    EXPECT_FALSE(ut_frame_rect(window, &frame, &fw, &fh)) << "no GDK window yet";
    gtk_widget_show(window);
    pump_events();
    gdk_display_sync(gdk_display_get_default());
    gint x, y, w, h;
    gdk_window_get_origin(window->window, &x, &y);
    gdk_drawable_get_size(window->window, &w, &h);
    ASSERT_EQ(x, 400);
    ASSERT_EQ(w, 300);

    struct Case {
        const char *what;
        std::vector<glong> extents; // left, right, top, bottom
        gint frame_w, frame_h;
    };
    const Case cases[] = {
        {"borders of each side", {1, 2, 30, 4}, 3, 34},
        {"no bottom border", {5, 6, 20, 0}, 11, 20},
        {"no border at all", {0, 0, 0, 0}, 0, 0},
        {"the widest frame there can be", {4999, 5000, 9000, 999}, 9999, 9999},
        {"borders inside the window", {-5, 2, -6, 4}, 0, 0},
        // One border inside the window, where it is larger than the
        // opposite one: that side's share would be negative.
        {"a left border inside the window", {-3, 1, 2, 2}, 0, 4},
        {"a right border inside the window", {1, -3, 2, 2}, 0, 4},
        {"a top border inside the window", {1, 2, -5, 4}, 3, 0},
        {"a bottom border inside the window", {1, 2, 4, -5}, 3, 0},
        {"three values only", {1, 2, 3}, 0, 0},
        {"none published", {}, 0, 0},
    };
    const GdkAtom name = gdk_atom_intern("_NET_FRAME_EXTENTS", FALSE);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.extents.empty())
            gdk_property_delete(window->window, name);
        else
            gdk_property_change(window->window, name, gdk_atom_intern("CARDINAL", FALSE), 32,
                                GDK_PROP_MODE_REPLACE, reinterpret_cast<const guchar *>(c.extents.data()),
                                gint(c.extents.size()));
        gdk_display_sync(gdk_display_get_default());
        ASSERT_TRUE(ut_frame_rect(window, &frame, &fw, &fh));
        EXPECT_EQ(fw, c.frame_w);
        EXPECT_EQ(fh, c.frame_h);
        const bool four = c.extents.size() == 4;
        const glong l = four ? c.extents[0] : 0, r = four ? c.extents[1] : 0;
        const glong t = four ? c.extents[2] : 0, b = four ? c.extents[3] : 0;
        EXPECT_EQ(frame.x, x - l);
        EXPECT_EQ(frame.y, y - t);
        EXPECT_EQ(frame.width, w + l + r);
        EXPECT_EQ(frame.height, h + t + b);
    }
    gtk_widget_destroy(window);
}

// While a resize is under way (the X server has the window's new size, GDK
// still the old one) the borders the window manager publishes are its share
// as they are, where they are believable: none inside the window, less than
// 10000 pixels across and down. Others are not believed, and the share is
// then what the frame measures against the old size, the resize included.
TEST(GtkUtilsTest, DuringAResizeOnlyBelievableBordersAreTheFramesShare)
{
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 300, 200);
    gtk_widget_show(window);
    pump_events();
    gdk_display_sync(gdk_display_get_default());
    gint w, h;
    gdk_drawable_get_size(window->window, &w, &h);
    ASSERT_EQ(w, 300);
    ASSERT_EQ(h, 200);
    const gint grow_w = 50, grow_h = 60; // the resize under way

    struct Case {
        const char *what;
        std::vector<glong> extents; // left, right, top, bottom
        bool believed;
    };
    const Case cases[] = {
        {"the widest frame there can be", {4999, 5000, 9000, 999}, true},
        {"no bottom border", {5, 6, 20, 0}, true},
        {"a left and a bottom border of 10000 together", {9000, 2, 3, 1000}, true},
        {"10000 across", {5000, 5000, 2, 3}, false},
        {"10000 down", {2, 3, 5000, 5000}, false},
    };
    const GdkAtom name = gdk_atom_intern("_NET_FRAME_EXTENTS", FALSE);
    Display *dpy = GDK_WINDOW_XDISPLAY(window->window);
    const Window xid = GDK_WINDOW_XID(window->window);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        gdk_property_change(window->window, name, gdk_atom_intern("CARDINAL", FALSE), 32, GDK_PROP_MODE_REPLACE,
                            reinterpret_cast<const guchar *>(c.extents.data()), 4);
        // Resized behind GDK's back, and asked before GDK hears of it.
        XResizeWindow(dpy, xid, unsigned(w + grow_w), unsigned(h + grow_h));
        gdk_display_sync(gdk_display_get_default());
        GdkRectangle frame;
        gint fw = -1, fh = -1;
        const gboolean got = ut_frame_rect(window, &frame, &fw, &fh);
        XResizeWindow(dpy, xid, unsigned(w), unsigned(h));
        gdk_display_sync(gdk_display_get_default());
        pump_events(20);
        ASSERT_TRUE(got);
        const glong across = c.extents[0] + c.extents[1], down = c.extents[2] + c.extents[3];
        EXPECT_EQ(fw, c.believed ? across : across + grow_w);
        EXPECT_EQ(fh, c.believed ? down : down + grow_h);
    }
    gtk_widget_destroy(window);
}

// The part of the screen windows may cover: the current desktop's work area
// as the window manager publishes it, cut to the monitor; the whole monitor
// when none is published, or none that makes sense.
TEST(GtkUtilsTest, WorkAreaIsThePublishedOneWithinTheMonitor)
{
    GdkScreen *screen = gdk_screen_get_default();
    GdkRectangle mon;
    gdk_screen_get_monitor_geometry(screen, 0, &mon);
    struct Case {
        const char *what;
        std::vector<glong> areas;   // x, y, width, height of each desktop
        std::vector<glong> desktop; // the current one, when published
        GdkRectangle want;
    };
    // Each desktop has four values, so desktop 1 reads values 4 to 7: 200, 30, 700, 500. With only
    // four values published it has none, and the monitor is expected. An area from -100 that is
    // 500 wider than the monitor is cut to start at 0 with the monitor's width. The huge index
    // times four is 0x100000004, which cut to 32 bits would be 4 and select the second desktop;
    // the first is expected.
    const Case cases[] = {
        {"one desktop", {100, 50, 800, 600}, {}, {100, 50, 800, 600}},
        {"the second desktop current", {0, 0, 10, 10, 200, 30, 700, 500}, {1}, {200, 30, 700, 500}},
        {"the first desktop current", {0, 0, 10, 10, 200, 30, 700, 500}, {0}, {0, 0, 10, 10}},
        {"reaching beyond the monitor", {-100, 20, mon.width + 500, 400}, {}, {0, 20, mon.width, 400}},
        {"none published", {}, {}, mon},
        {"an empty one", {0, 0, 0, 0}, {}, mon},
        {"no height", {10, 10, 500, 0}, {}, mon},
        {"three values only", {10, 10, 500}, {}, mon},
        {"the current desktop has none", {100, 50, 800, 600}, {1}, mon},
        // Taken for the first, never for one whose place is out of reach.
        {"a current desktop beyond all reason", {0, 0, 10, 10, 200, 30, 700, 500}, {0x40000001}, {0, 0, 10, 10}},
        {"off the monitor", {mon.width + 10, 0, 100, 100}, {}, mon},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both properties are set in every round, with empty lists too, so nothing published for
        // one case carries over into the next.
        set_root_cardinals("_NET_WORKAREA", c.areas);
        set_root_cardinals("_NET_CURRENT_DESKTOP", c.desktop);
        const GdkRectangle a = ut_work_area(screen, 0);
        EXPECT_EQ(a.x, c.want.x);
        EXPECT_EQ(a.y, c.want.y);
        EXPECT_EQ(a.width, c.want.width);
        EXPECT_EQ(a.height, c.want.height);
    }
    // These properties sit on the root window and outlast this test, so they are cleared for
    // whatever places windows after it.
    set_root_cardinals("_NET_WORKAREA", {});
    set_root_cardinals("_NET_CURRENT_DESKTOP", {});
}

} // namespace
