// What the board pixmap's cells show. They are byte for byte what the theme's images
// give when drawn straight onto the board (the empty cell, then the ball
// image centred on it), for every shipped theme, every colour at rest and at
// each of its jump images, on the classic and on the largest board, whether
// the picture is drawn for the first time or again, and over whatever the
// cell showed before.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "game.h"
#include "gfx.h"
#include "mainwin.h"
#include "play_support.h"
#include "theme.h"

namespace {

// The pixels of rectangle (x, y, w, h) of d, row after row.
std::vector<guchar> pixels(GdkDrawable *d, gint x, gint y, gint w, gint h)
{
    GdkPixbuf *pb = gdk_pixbuf_get_from_drawable(NULL, d, gdk_drawable_get_colormap(d), x, y, 0, 0, w, h);
    std::vector<guchar> out;
    if (!pb)
        return out;
    const guchar *px = gdk_pixbuf_get_pixels(pb);
    const gint stride = gdk_pixbuf_get_rowstride(pb), n = gdk_pixbuf_get_n_channels(pb);
    for (gint r = 0; r < h; r++)
        out.insert(out.end(), px + r * stride, px + r * stride + w * n);
    g_object_unref(pb);
    return out;
}

void draw_straight(GdkDrawable *d, GdkGC *gc, const MarlImage &img, gint x, gint y)
{
    if (img.pixbuf)
        gdk_draw_pixbuf(d, gc, img.pixbuf, 0, 0, x, y, img.xsize, img.ysize, GDK_RGB_DITHER_NONE, 0, 0);
}

class CellPicturesTest : public ::testing::Test {
protected:
    void SetUp() override { start_classic_play(); }
    void TearDown() override { leave_play_environment(); }
};

TEST_F(CellPicturesTest, EveryPictureOfEveryShippedThemeIsWhatItsImagesGive)
{
    const gchar *src = g_getenv("QUORB_TEST_SRCDIR");
    ASSERT_NE(src, nullptr);
    MarlTheme *old_theme = current_theme;
    for (const char *name : {"Big", "Small", "Symbols", "Huge"}) {
        MarlTheme *t = theme_load_from_dir((std::string(src) + "/data/themes/" + name + "/").c_str());
        ASSERT_NE(t, nullptr) << name;
        current_theme = t;
        const gint cw = t->emptycell.xsize, ch = t->emptycell.ysize;
        for (const gint side : {9, 99}) {
            SCOPED_TRACE(std::string(name) + " on " + std::to_string(side));
            load_board(std::vector<std::string>(size_t(side), std::string(size_t(side), '.')), {1, 2, 3});
            settle_board();
            GdkPixmap *board = gfx_get_board_pixmap();
            ASSERT_NE(board, nullptr);
            GdkGC *gc = gdk_gc_new(board);
            // The reference cell: drawn straight over another picture, as a
            // cell is drawn over what it showed.
            GdkPixmap *ref = gdk_pixmap_new(board, cw, ch, -1);
            // Two cells far apart on the board, each picture drawn into both:
            // first made, then copied again.
            const gint cells[2][2] = {{0, 0}, {side - 1, side - 2}};
            gint compared = 0;
            for (gint c = 0; c <= t->numballs; c++) {
                const gint phases = c == 0 ? 1 : t->balls[c - 1].jumpphases + 2; // one past the last jump image
                for (gint k = 0; k < phases; k++) {
                    const MarlImage *img = NULL;
                    if (c > 0) {
                        const MarlBall &b = t->balls[c - 1];
                        img = k >= 1 && k <= b.jumpphases ? &b.jump[k - 1] : &b.ball;
                    }
                    draw_straight(ref, gc, t->balls[0].ball, 0, 0);
                    draw_straight(ref, gc, t->emptycell, 0, 0);
                    if (img)
                        draw_straight(ref, gc, *img, (cw - img->xsize) / 2, (ch - img->ysize) / 2);
                    const std::vector<guchar> want = pixels(ref, 0, 0, cw, ch);
                    ASSERT_FALSE(want.empty());
                    for (const auto &cell : cells) {
                        draw_cell(1, cell[0], cell[1], 0);
                        draw_cell(c, cell[0], cell[1], k);
                        EXPECT_EQ(pixels(board, cell[0] * cw, cell[1] * ch, cw, ch), want)
                            << "colour " << c << ", phase " << k << ", cell " << cell[0] << "," << cell[1];
                        compared++;
                    }
                }
            }
            EXPECT_GT(compared, 2 * t->numballs);
            // An empty cell the game never drew into: the board's own fill.
            draw_straight(ref, gc, t->emptycell, 0, 0);
            EXPECT_EQ(pixels(board, (side / 2) * cw, (side - 1) * ch, cw, ch), pixels(ref, 0, 0, cw, ch));
            g_object_unref(ref);
            g_object_unref(gc);
        }
        current_theme = old_theme;
        load_board({"1........", "........."}, {4, 5, 6});
        draw_next_balls(); // the preview lets go of the freed theme's pictures
        theme_free(t);
    }
}

// A repaint after a move follows the cells the move changed, and also puts
// right the cells that show something else than the board for another
// reason: a cell drawn by hand, a jump stopped at one of its images.
TEST_F(CellPicturesTest, RepaintPutsRightCellsThatDifferFromTheBoardWithoutAChangeOfIt)
{
    std::vector<std::string> rows(9, std::string(9, '.'));
    rows[0][0] = '1';
    load_board(rows, {1, 2, 3});
    settle_board();
    draw_cell(3, 4, 4, 0);
    gfx_select_ball(0);
    jump_step(mw_get_da());
    stop_jump();
    gint c = -1, p = -1;
    ASSERT_TRUE(gfx_get_cell_shown(0, 0, &c, &p));
    ASSERT_EQ(p, 1) << "the jump showed its first image";
    board_set_at_node(80, 2);
    draw_board();
    const struct {
        gint x, y, colour;
    } want[] = {{4, 4, 0}, {0, 0, 1}, {8, 8, 2}, {1, 0, 0}};
    for (const auto &w : want) {
        ASSERT_TRUE(gfx_get_cell_shown(w.x, w.y, &c, &p)) << w.x << "," << w.y;
        EXPECT_EQ(c, w.colour) << w.x << "," << w.y;
        EXPECT_EQ(p, 0) << w.x << "," << w.y;
        EXPECT_EQ(cell_pixel(w.x, w.y), w.colour ? fixture_ball_rgb(w.colour, 0) : fixture_cell_rgb())
            << w.x << "," << w.y;
    }
}

} // namespace
