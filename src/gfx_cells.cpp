#include "gfx_cells.h"

#include <vector>

#include "gfx_xmemory.h"

namespace {

// One picture: its pixmap, and whether its contents are drawn yet.
struct Picture {
    GdkPixmap *pixmap = NULL;
    bool drawn = false;
    bool usable = false; // its ball image lies within the cell
};

// The pictures of the theme they were made for: by colour (0 the empty
// cell), then by phase (0 at rest, k the k-th jump image).
struct Cells {
    const MarlTheme *theme = NULL;
    std::vector<std::vector<Picture>> of;
};
Cells cells;

// Every pixel of image is opaque, so that drawing it covers whatever lay there.
bool opaque(const MarlImage &image)
{
    GdkPixbuf *pb = image.pixbuf;
    if (!pb)
        return false;
    if (!gdk_pixbuf_get_has_alpha(pb))
        return true;
    const gint w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
    const gint stride = gdk_pixbuf_get_rowstride(pb), n = gdk_pixbuf_get_n_channels(pb);
    const guchar *px = gdk_pixbuf_get_pixels(pb);
    for (gint y = 0; y < h; y++)
        for (gint x = 0; x < w; x++)
            if (px[y * stride + x * n + 3] != 255)
                return false;
    return true;
}

// The ball image colour c shows at phase, as draw_cell picks it; NULL for
// the empty cell.
const MarlImage *ball_image(const MarlTheme *theme, gint c, gint phase)
{
    if (c < 1 || c > theme->numballs || !theme->balls)
        return NULL;
    const MarlBall &ball = theme->balls[c - 1];
    if (phase >= 1 && phase <= ball.jumpphases && ball.jump)
        return &ball.jump[phase - 1];
    return &ball.ball;
}

void draw_image(GdkPixmap *into, GdkGC *gc, const MarlImage &img, gint x, gint y)
{
    if (img.pixbuf)
        gdk_draw_pixbuf(into, gc, img.pixbuf, 0, 0, x, y, img.xsize, img.ysize, GDK_RGB_DITHER_NONE, 0, 0);
}

} // namespace

bool gfx_cells_make(GdkDrawable *drawable, const MarlTheme *theme)
{
    gfx_cells_free();
    if (!theme || !drawable || !opaque(theme->emptycell))
        return false;
    const gint cw = theme->emptycell.xsize, ch = theme->emptycell.ysize;
    if (cw <= 0 || ch <= 0)
        return false;
    GdkDisplay *display = gdk_drawable_get_display(drawable);
    gdk_error_trap_push();
    cells.of.resize(size_t(theme->numballs + 1));
    for (gint c = 0; c <= theme->numballs; c++) {
        const gint phases = c == 0 || !theme->balls ? 1 : 1 + MAX(theme->balls[c - 1].jumpphases, 0);
        cells.of[size_t(c)].resize(size_t(phases));
        for (gint k = 0; k < phases; k++) {
            Picture &p = cells.of[size_t(c)][size_t(k)];
            const MarlImage *img = ball_image(theme, c, k);
            p.usable = !img || (img->xsize <= cw && img->ysize <= ch);
            if (p.usable)
                p.pixmap = gdk_pixmap_new(drawable, cw, ch, -1);
        }
    }
    // One wait for them all: a server short of memory refuses some.
    gdk_display_sync(display);
    if (gdk_error_trap_pop() != 0) {
        gdk_error_trap_push();
        gfx_cells_free();
        gdk_display_sync(display);
        gdk_error_trap_pop();
        gfx_x_note_refusal();
        return false;
    }
    cells.theme = theme;
    return true;
}

void gfx_cells_free()
{
    for (auto &pictures : cells.of)
        for (Picture &p : pictures)
            if (p.pixmap)
                g_object_unref(p.pixmap);
    cells = Cells();
}

void gfx_cells_theme_gone(const MarlTheme *theme)
{
    if (theme && theme == cells.theme)
        gfx_cells_free();
}

bool gfx_cells_copy(GdkDrawable *dst, GdkGC *gc, const MarlTheme *theme, gint colour, gint phase, gint x, gint y)
{
    if (!theme || theme != cells.theme || colour < 0 || size_t(colour) >= cells.of.size())
        return false;
    std::vector<Picture> &pictures = cells.of[size_t(colour)];
    // A phase without a jump image of its own shows the ball at rest.
    Picture &p = pictures[phase >= 1 && size_t(phase) < pictures.size() ? size_t(phase) : 0];
    if (!p.usable || !p.pixmap)
        return false;
    const gint cw = theme->emptycell.xsize, ch = theme->emptycell.ysize;
    if (!p.drawn) {
        // The same two images, drawn the same way, as on the board itself.
        draw_image(p.pixmap, gc, theme->emptycell, 0, 0);
        if (const MarlImage *img = ball_image(theme, colour, phase))
            draw_image(p.pixmap, gc, *img, (cw - img->xsize) / 2, (ch - img->ysize) / 2);
        p.drawn = true;
    }
    gdk_draw_drawable(dst, gc, p.pixmap, 0, 0, x, y, cw, ch);
    return true;
}
