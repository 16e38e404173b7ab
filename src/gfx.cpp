#include "gfx.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "game.h"
#include "gfx_cells.h"
#include "gfx_screen.h"
#include "gfx_xmemory.h"
#include "gtkutils.h"
#include "mainwin.h"
#include "path.h"
#include "prefs.h"
#include "theme.h"
#include "turn.h"

namespace {

// The player's side of the board; independent of the game state.
struct Selection {
    gboolean jumping = FALSE;
    gint selected_node = 0;
    gint jump_phase = 0; // index of the jump image the next step shows
    guint jump_timer = 0;
    gint cursor_x = 0;
    gint cursor_y = 0;
};
Selection sel;

// What a cell of the pixmap shows, as one number: colour + phase x 65536 for
// the colour and phase passed to draw_cell, so that a still ball's record is
// its colour and whole rows compare with the board at memory speed.
constexpr gint shown_unknown = G_MININT; // the cell must be rendered
constexpr gint shown_phase_unit = 1 << 16;

gint shown_code(gint colour, gint phase)
{
    if (colour < 0 || colour >= shown_phase_unit || phase < 0 || phase >= (1 << 14))
        return shown_unknown; // nothing the game draws; rendered every time
    return colour + phase * shown_phase_unit;
}

// The board pixmap, the preview, and a record of what each cell shows, so
// that whole-board repaints render only the cells that changed.
struct Drawing {
    GdkPixmap *board_pixmap = NULL;
    std::vector<GtkWidget *> next_images;
    std::vector<gint> shown;        // shown_code of each cell of the pixmap, node order
    gint shown_width = 0;           // board width the record was made for
    const MarlTheme *theme = NULL;  // theme the record was drawn with
    guint64 renders = 0;
    std::vector<gint> changed;      // scratch of draw_board
    bool window_stale = false;      // the window has not had the new pixmap yet
    // draw_board follows the board's changes since it last brought every
    // cell up to date (while by_changes), and the cells whose record may
    // differ from the board without a change of it (odd: a jump image, a
    // cell drawn by hand); else it reads the whole board.
    bool by_changes = false;
    guint64 mark = 0;
    std::vector<gint> odd;
};
Drawing drawing;

// The theme's images of colour c, or NULL when c has none (0 is an empty cell).
const MarlBall *theme_ball(gint c)
{
    if (!current_theme || c < 1 || c > current_theme->numballs || !current_theme->balls)
        return NULL;
    return &current_theme->balls[c - 1];
}

GdkPixbuf *small_pixbuf(gint c)
{
    const MarlBall *ball = theme_ball(c);
    return ball ? ball->small.pixbuf : NULL;
}

gint cell_w() { return current_theme ? current_theme->emptycell.xsize : 0; }
gint cell_h() { return current_theme ? current_theme->emptycell.ysize : 0; }

GdkGC *board_gc()
{
    GtkWidget *da = mw_get_da();
    return da ? da->style->fg_gc[GTK_WIDGET_STATE(da)] : NULL;
}

void forget_shown(gint width, gint height)
{
    drawing.shown.assign(size_t(MAX(width * height, 0)), shown_unknown);
    drawing.shown_width = width;
    drawing.theme = current_theme;
    drawing.by_changes = false;
}

// Notes that the record of node may now differ from the board.
void note_odd(gint node)
{
    std::vector<gint> &odd = drawing.odd;
    if (std::find(odd.begin(), odd.end(), node) != odd.end())
        return;
    odd.push_back(node);
    if (odd.size() > 64) // drawn by hand, many: the next repaint reads the board whole
        drawing.by_changes = false;
}

gint *shown_at(gint x, gint y)
{
    if (x < 0 || y < 0 || x >= drawing.shown_width)
        return NULL;
    const size_t i = size_t(y) * size_t(drawing.shown_width) + size_t(x);
    return i < drawing.shown.size() ? &drawing.shown[i] : NULL;
}

void copy_cell(gint x, gint y) { copy_to_window(x * cell_w(), y * cell_h(), cell_w(), cell_h()); }

// What the cell painter does with the window after bringing the pixmap up to date.
enum class Copy {
    Cell, // copy the cell's rectangle at once
    Batch, // the caller copies (one rectangle for many cells)
};

// The one cell painter: makes cell (x, y) of the pixmap show colour at phase,
// rendering only when the record says it shows something else, and copies
// the cell to the window when it changed. TRUE when it changed.
bool paint_cell(gint x, gint y, gint colour, gint phase, Copy copy)
{
    const gint *now = shown_at(x, y);
    const gint want = shown_code(colour, phase);
    if (now && drawing.theme == current_theme && want != shown_unknown && *now == want)
        return false;
    draw_cell(colour, x, y, phase);
    if (copy == Copy::Cell)
        copy_cell(x, y);
    return true;
}

// Scrolls a board larger than the screen so that the cell is seen.
void show_cell(gint x, gint y) { mw_show_board_rect(x * cell_w(), y * cell_h(), cell_w(), cell_h()); }

void render_image(GdkGC *gc, const MarlImage &img, gint x, gint y)
{
    if (img.pixbuf)
        gdk_draw_pixbuf(drawing.board_pixmap, gc, img.pixbuf, 0, 0, x, y, img.xsize, img.ysize,
                        GDK_RGB_DITHER_NONE, 0, 0);
}

// The empty cells of a new pixmap are laid down by a tiled fill of the
// empty-cell image, block by block: the blocks that are shown or drawn into
// at once, the rest when the main loop is idle. A large board's pixmap is
// mostly memory the X server has not touched yet, and filling all of it
// would hold up the first board on screen for as long again.
struct EmptyFill {
    GdkPixmap *tile = NULL; // the empty-cell image, while blocks remain
    GdkGC *gc = NULL;       // tiles it from the pixmap's origin
    gint across = 0, down = 0;   // blocks
    gint block_w = 0, block_h = 0; // pixels
    gint pixmap_w = 0, pixmap_h = 0;
    std::vector<char> pending;
    gint remaining = 0;
    guint idle = 0;
    gint unwaited = 0; // blocks filled since the X server was last waited for
};
EmptyFill empty_fill;
constexpr gint fill_block_cells = 8; // a block is 8 x 8 cells

bool in_fill_idle = false; // fill_when_idle is running: its source ends by its return

void end_empty_fill()
{
    EmptyFill &f = empty_fill;
    if (f.idle && !in_fill_idle)
        g_source_remove(f.idle);
    if (f.gc)
        g_object_unref(f.gc);
    if (f.tile)
        g_object_unref(f.tile);
    f = EmptyFill();
}

// Fills block i, then renders again the cells drawn into it before (their
// record says what they show), since the fill covered them.
void fill_block(gint i)
{
    EmptyFill &f = empty_fill;
    if (!f.pending[size_t(i)])
        return;
    const gint c0 = (i % f.across) * fill_block_cells, r0 = (i / f.across) * fill_block_cells;
    const gint x = (i % f.across) * f.block_w, y = (i / f.across) * f.block_h;
    gdk_draw_rectangle(drawing.board_pixmap, f.gc, TRUE, x, y, MIN(f.block_w, f.pixmap_w - x),
                       MIN(f.block_h, f.pixmap_h - y));
    f.pending[size_t(i)] = 0;
    f.remaining--;
    const gint width = drawing.shown_width, height = gint(drawing.shown.size()) / MAX(width, 1);
    for (gint r = r0; r < MIN(r0 + fill_block_cells, height); r++)
        for (gint c = c0; c < MIN(c0 + fill_block_cells, width); c++) {
            const gint code = drawing.shown[size_t(r * width + c)];
            if (code != shown_unknown && code != shown_code(0, 0))
                draw_cell(code % shown_phase_unit, c, r, code / shown_phase_unit);
        }
    // A cell's image reaching into another block may have ended the fill.
    if (empty_fill.gc && empty_fill.remaining == 0)
        end_empty_fill();
}

// Fills the blocks that meet the pixmap rectangle (x, y, w, h).
void fill_rect(gint x, gint y, gint w, gint h)
{
    const EmptyFill &f = empty_fill;
    if (!f.remaining || w <= 0 || h <= 0)
        return;
    const gint c0 = MAX(x, 0) / f.block_w, c1 = MIN((x + w - 1) / f.block_w, f.across - 1);
    const gint r0 = MAX(y, 0) / f.block_h, r1 = MIN((y + h - 1) / f.block_h, f.down - 1);
    const gint across = f.across;
    for (gint r = r0; r <= r1 && empty_fill.remaining; r++)
        for (gint c = c0; c <= c1 && empty_fill.remaining; c++)
            fill_block(r * across + c);
}

void fill_all()
{
    for (gint i = 0; empty_fill.remaining; i++)
        fill_block(i);
}

// One block per idle turn of the main loop, so input and timers go first.
// Every few blocks the turn waits until the X server has done them, so that
// the server never has more than those few fills to work through before a
// repaint; a wait after every block would cost a round trip each.
constexpr gint fill_blocks_per_wait = 8;

gboolean fill_when_idle(gpointer)
{
    in_fill_idle = true;
    for (gint i = 0; empty_fill.remaining; i++)
        if (empty_fill.pending[size_t(i)]) {
            fill_block(i);
            break;
        }
    if (++empty_fill.unwaited >= fill_blocks_per_wait) {
        gdk_display_sync(gdk_display_get_default());
        empty_fill.unwaited = 0;
    } else {
        gdk_display_flush(gdk_display_get_default());
    }
    in_fill_idle = false;
    if (empty_fill.remaining > 0)
        return TRUE;
    empty_fill.idle = 0;
    return FALSE;
}

void fill_visible();

// Starts the fill of the new pixmap and records every cell as empty, so that
// drawing the board then renders only the cells with balls.
void fill_with_empty_cells(gint width, gint height)
{
    end_empty_fill();
    GdkGC *gc = board_gc();
    const MarlImage &img = current_theme->emptycell;
    if (!gc || !img.pixbuf || img.xsize <= 0 || img.ysize <= 0 || width <= 0 || height <= 0)
        return; // draw_board renders every cell instead
    EmptyFill &f = empty_fill;
    f.tile = gdk_pixmap_new(drawing.board_pixmap, img.xsize, img.ysize, -1);
    gdk_draw_pixbuf(f.tile, gc, img.pixbuf, 0, 0, 0, 0, img.xsize, img.ysize, GDK_RGB_DITHER_NONE, 0, 0);
    f.gc = gdk_gc_new(drawing.board_pixmap);
    gdk_gc_set_fill(f.gc, GDK_TILED);
    gdk_gc_set_tile(f.gc, f.tile);
    f.block_w = fill_block_cells * img.xsize, f.block_h = fill_block_cells * img.ysize;
    f.pixmap_w = width * img.xsize, f.pixmap_h = height * img.ysize;
    f.across = (width + fill_block_cells - 1) / fill_block_cells;
    f.down = (height + fill_block_cells - 1) / fill_block_cells;
    f.remaining = f.across * f.down;
    f.pending.assign(size_t(f.remaining), 1);
    f.idle = g_idle_add_full(G_PRIORITY_LOW, fill_when_idle, NULL, NULL);
    std::fill(drawing.shown.begin(), drawing.shown.end(), shown_code(0, 0));
    drawing.by_changes = false;
    fill_visible();
    // The jumping ball's cell is the animation's: not known until its next step.
    if (sel.jumping && size_t(sel.selected_node) < drawing.shown.size()) {
        drawing.shown[size_t(sel.selected_node)] = shown_unknown;
        note_odd(sel.selected_node);
    }
    drawing.window_stale = true;
}

// Fills the blocks of the part of the pixmap the board area shows now.
void fill_visible()
{
    if (GdkRegion *part = gfx_visible_on_screen()) {
        GdkRectangle box;
        gdk_region_get_clipbox(part, &box);
        fill_rect(box.x, box.y, box.width, box.height);
        gdk_region_destroy(part);
    }
}

void forget_next_image(GtkWidget *img, gpointer)
{
    drawing.next_images.erase(std::remove(drawing.next_images.begin(), drawing.next_images.end(), img),
                              drawing.next_images.end());
}

// to weeks and freeze the animation, 0 would keep the processor busy.
guint jump_interval(gint delay) { return guint(CLAMP(delay, 10, 10000)); }

void remove_jump_timer()
{
    if (sel.jumping && sel.jump_timer)
        g_source_remove(sel.jump_timer);
    sel.jump_timer = 0;
    sel.jumping = FALSE;
}

} // namespace

// --- Drawing ---

void draw_cell(gint colour, gint x, gint y, gint phase)
{
    GdkGC *gc = board_gc();
    if (!drawing.board_pixmap || !current_theme || !gc)
        return;
    const gint cw = cell_w(), ch = cell_h();
    // The cell picture covers the cell, filled or not; a later fill of its
    // block renders the cell again. It is one copy on the server when it can be.
    const bool copied = gfx_cells_copy(drawing.board_pixmap, gc, current_theme, colour, phase, x * cw, y * ch);
    if (!copied)
        render_image(gc, current_theme->emptycell, x * cw, y * ch);
    if (const MarlBall *ball = copied ? NULL : theme_ball(colour)) {
        const MarlImage *img = &ball->ball;
        if (phase >= 1 && phase <= ball->jumpphases && ball->jump)
            img = &ball->jump[phase - 1];
        const gint ix = x * cw + (cw - img->xsize) / 2, iy = y * ch + (ch - img->ysize) / 2;
        if (img->xsize > cw || img->ysize > ch)
            fill_rect(ix, iy, img->xsize, img->ysize); // it reaches into the neighbours
        render_image(gc, *img, ix, iy);
    }
    drawing.renders++;
    if (gint *s = shown_at(x, y)) {
        *s = shown_code(colour, phase);
        const gint node = y * drawing.shown_width + x;
        if (*s != board_get_at_node(node))
            note_odd(node);
    }
}

void copy_to_window(gint x, gint y, gint w, gint h)
{
    GtkWidget *da = mw_get_da();
    if (!da || !da->window || !drawing.board_pixmap)
        return;
    gint pw, ph;
    gdk_drawable_get_size(drawing.board_pixmap, &pw, &ph);
    if (w == -1)
        w = pw - x;
    if (h == -1)
        h = ph - y;
    fill_rect(x, y, w, h);
    gdk_draw_drawable(da->window, board_gc(), drawing.board_pixmap, x, y, x, y, w, h);
}

void draw_board()
{
    if (!mw_get_da() || !drawing.board_pixmap)
        return;
    const gint width = rules_get_width(), height = rules_get_height();
    if (drawing.theme != current_theme || drawing.shown_width != width
        || drawing.shown.size() != size_t(width * height))
        forget_shown(width, height);
    // Only the changed cells are rendered and copied: the window already
    // shows the rest of the pixmap. A few scattered cells (the balls of a
    // turn) go one by one; many (a new game, undo) go as one rectangle.
    std::vector<gint> &changed = drawing.changed;
    changed.clear();
    const gint *board = game_board_cells();
    if (!board)
        return;
    gint x0 = width, y0 = height, x1 = -1, y1 = -1;
    const gint cells = width * height;
    const gint *shown = drawing.shown.data();
    std::vector<gint> odd;
    odd.swap(drawing.odd);
    // A cell whose record differs from the board is painted, but for the
    // jumping ball's, which stays odd.
    const auto look = [&](gint node) {
        if (shown[node] == board[node])
            return;
        if (sel.jumping && node == sel.selected_node) {
            note_odd(node);
            return;
        }
        const gint x = node % width, y = node / width;
        if (!paint_cell(x, y, board[node], 0, Copy::Batch))
            return;
        changed.push_back(node);
        x0 = MIN(x0, x), y0 = MIN(y0, y), x1 = MAX(x1, x), y1 = MAX(y1, y);
    };
    const gint *since = NULL;
    gint count = 0;
    if (drawing.by_changes && game_changes_since(drawing.mark, &since, &count)) {
        for (gint i = 0; i < count; i++)
            if (since[i] < cells)
                look(since[i]);
        for (gint node : odd)
            if (node < cells)
                look(node);
    } else {
        // Most cells are unchanged: runs of cells whose record equals the
        // board (a still ball is recorded as its colour) are skipped a block
        // at a time.
        const gint block = 64;
        for (gint start = 0; start < cells; start += block) {
            const gint end = MIN(start + block, cells);
            if (memcmp(board + start, shown + start, size_t(end - start) * sizeof(gint)) != 0)
                for (gint node = start; node < end; node++)
                    look(node);
        }
    }
    drawing.mark = game_changes_mark();
    drawing.by_changes = drawing.odd.size() <= 64;
    if (drawing.window_stale) {
        drawing.window_stale = false;
        gfx_copy_visible_to_window();
        return;
    }
    if (changed.empty())
        return;
    const gint rect_cells = (x1 - x0 + 1) * (y1 - y0 + 1);
    if (gint(changed.size()) * 4 >= rect_cells) {
        copy_to_window(x0 * cell_w(), y0 * cell_h(), (x1 - x0 + 1) * cell_w(), (y1 - y0 + 1) * cell_h());
        return;
    }
    for (gint node : changed)
        copy_cell(node % width, node / width);
}

gboolean expose_board(GtkWidget *widget, GdkEventExpose *event, gpointer)
{
    if (!drawing.board_pixmap || !widget->window)
        return FALSE;
    // A window is exposed whole when it is shown, also where it lies beyond
    // the screen; that part is exposed again when it comes into view.
    gfx_copy_region_on_screen(widget->window, event->region);
    return FALSE;
}

void init_board_area(gint old_count, gboolean use_colours)
{
    const gint next = rules_get_next();
    if (old_count != 0 && old_count != next) {
        // Each destroy takes its widget out of next_images; destroy a copy.
        const std::vector<GtkWidget *> old = drawing.next_images;
        for (GtkWidget *w : old)
            gtk_widget_destroy(w);
        drawing.next_images.clear();
        for (gint i = 0; i < next; i++) {
            // A next colour of 0 (a fresh or loaded game) has no ball: empty picture.
            GdkPixbuf *pb = small_pixbuf(use_colours ? next_get(i) : 1);
            GtkWidget *img = pb ? gtk_image_new_from_pixbuf(pb) : gtk_image_new();
            drawing.next_images.push_back(img);
            g_signal_connect(img, "destroy", G_CALLBACK(forget_next_image), NULL);
            mw_small_balls_add(img);
        }
        mw_show_hide_next_balls(pref_get_show_hints());
    }
    GtkWidget *da = mw_get_da();
    if (!da || !current_theme)
        return;
    const gint width = rules_get_width(), height = rules_get_height();
    const gint w = width * cell_w(), h = height * cell_h();
    mw_set_board_size(w, h);
    // A board in a scrolled view, larger than the screen, is copied straight
    // from the pixmap, which is a buffer already: GTK's own double buffer
    // would make and fill a pixmap as large as each exposure. A board that
    // fits is painted with the rest of the window, in GTK's one buffer for
    // it; drawn straight, it would be painted once more, on its own, as soon
    // as the window is shown.
    gtk_widget_set_double_buffered(da, mw_get_board_scroller() == NULL);
    if (!GTK_WIDGET_REALIZED(da))
        gtk_widget_realize(da);
    end_empty_fill();
    if (drawing.board_pixmap)
        g_object_unref(drawing.board_pixmap);
    // Callers ask board_pixmap_refusal first; should the server still
    // refuse, the board stays undrawn rather than the game ending.
    drawing.board_pixmap = gfx_new_pixmap_or_null(da->window, w, h);
    forget_shown(width, height);
    if (!drawing.board_pixmap) {
        fprintf(stderr, "quorb: the X server cannot give a board pixmap of %d x %d pixels\n", w, h);
        return;
    }
    gfx_cells_make(drawing.board_pixmap, current_theme); // refused: each cell drawn from the images
    fill_with_empty_cells(width, height);
    draw_board();
}

void draw_next_balls()
{
    const gint next = rules_get_next();
    for (gint i = 0; i < next && size_t(i) < drawing.next_images.size(); i++)
        ut_image_show_pixbuf(GTK_IMAGE(drawing.next_images[size_t(i)]), small_pixbuf(next_get(i)));
}

// --- Selection, jumping, cursor, moves ---

void gfx_select_ball(gint node)
{
    const gint width = rules_get_width();
    if (sel.jumping) {
        remove_jump_timer();
        gint ox, oy;
        find_x_y_of_the_node(&ox, &oy, sel.selected_node, width);
        paint_cell(ox, oy, board_get_at_node(sel.selected_node), 0, Copy::Cell);
    }
    const MarlBall *ball = theme_ball(board_get_at_node(node));
    if (!ball || ball->jumpphases < 1 || !ball->delays)
        return; // no images to jump with
    gint x, y;
    find_x_y_of_the_node(&x, &y, node, width);
    show_cell(x, y);
    sel.selected_node = node;
    sel.jumping = TRUE;
    sel.jump_phase = 0;
    sel.jump_timer = g_timeout_add(jump_interval(ball->delays[0]), jump_step, mw_get_da());
}

void move_ball(gint source_ball, gint target_ball)
{
    turn_move_ball(source_ball, target_ball);
    gfx_show_moved_ball(source_ball, target_ball);
}

void gfx_show_moved_ball(gint source, gint target)
{
    const gint width = rules_get_width();
    for (const gint node : {source, target}) {
        gint x, y;
        find_x_y_of_the_node(&x, &y, node, width);
        paint_cell(x, y, board_get_at_node(node), 0, Copy::Cell);
    }
}

void stop_jump() { remove_jump_timer(); }

// Ends a selection whose ball is gone (a turn's removal emptied its cell);
// the cell is repainted by the caller's board repaint or here.
void gfx_end_selection_if_emptied()
{
    if (sel.jumping && board_get_at_node(sel.selected_node) == 0)
        remove_jump_timer();
}

void gfx_fit_cursor_to_board(gint width, gint height)
{
    if (sel.cursor_x >= width)
        sel.cursor_x = width - 1;
    if (sel.cursor_y >= height)
        sel.cursor_y = height - 1;
}

void set_jump_phase(gint phase)
{
    if (sel.jumping)
        sel.jump_phase = phase;
}

GfxSelection gfx_get_selection()
{
    return GfxSelection{sel.jumping, sel.selected_node, sel.jump_phase, sel.cursor_x, sel.cursor_y};
}

void gfx_restore_selection(const GfxSelection &s)
{
    remove_jump_timer();
    const gint width = rules_get_width(), height = rules_get_height();
    sel.cursor_x = CLAMP(s.cursor_x, 0, MAX(width - 1, 0));
    sel.cursor_y = CLAMP(s.cursor_y, 0, MAX(height - 1, 0));
    if (!s.jumping || s.selected_node < 0 || s.selected_node >= width * height)
        return;
    const MarlBall *ball = theme_ball(board_get_at_node(s.selected_node));
    if (!ball || ball->jumpphases < 1 || !ball->delays)
        return;
    sel.selected_node = s.selected_node;
    sel.jumping = TRUE;
    sel.jump_phase = s.jump_phase >= 0 && s.jump_phase < ball->jumpphases ? s.jump_phase : 0;
    sel.jump_timer = g_timeout_add(jump_interval(ball->delays[sel.jump_phase]), jump_step, mw_get_da());
}

gboolean jump_step(gpointer data)
{
    const gint width = rules_get_width();
    gint x, y;
    find_x_y_of_the_node(&x, &y, sel.selected_node, width);
    const gint c = board_get_at_node(sel.selected_node);
    const MarlBall *ball = theme_ball(c);
    if (!ball || ball->jumpphases < 1 || !ball->delays) {
        // The ball is gone (or has no images): the selection ends here.
        sel.jump_timer = 0;
        sel.jumping = FALSE;
        paint_cell(x, y, c, 0, Copy::Cell);
        return FALSE;
    }
    // Another theme may have fewer jump images.
    if (sel.jump_phase < 0 || sel.jump_phase >= ball->jumpphases)
        sel.jump_phase = 0;
    paint_cell(x, y, c, sel.jump_phase + 1, Copy::Cell);
    if (++sel.jump_phase >= ball->jumpphases)
        sel.jump_phase = 0;
    sel.jump_timer = g_timeout_add(jump_interval(ball->delays[sel.jump_phase]), jump_step, data);
    return FALSE;
}

void set_cursor(gint x, gint y)
{
    const gint width = rules_get_width(), height = rules_get_height();
    if (x < 0 || y < 0 || x >= width || y >= height || (x == sel.cursor_x && y == sel.cursor_y))
        return;
    const gint cells[2][2] = {{sel.cursor_x, sel.cursor_y}, {x, y}};
    sel.cursor_x = x;
    sel.cursor_y = y;
    show_cell(x, y);
    // The cursor has no mark, so a cell only needs painting when the pixmap
    // does not show it yet; the jumping ball's cell belongs to the animation.
    for (const auto &cell : cells) {
        const gint cx = cell[0], cy = cell[1];
        if (!(sel.jumping && cy * width + cx == sel.selected_node))
            paint_cell(cx, cy, board_get_at_xy(cx, cy), 0, Copy::Cell);
    }
}

void move_cursor(gint direction)
{
    // Column and row steps, in the order of CursorDirection.
    static const gint steps[CURSOR_DIRECTIONS][2] = {{-1, 0}, {1, 0},   {0, -1}, {0, 1},
                                                     {-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
    if (direction < 0 || direction >= CURSOR_DIRECTIONS)
        return;
    const gint width = rules_get_width(), height = rules_get_height();
    const gint x = CLAMP(sel.cursor_x + steps[direction][0], 0, width - 1);
    const gint y = CLAMP(sel.cursor_y + steps[direction][1], 0, height - 1);
    if (x != sel.cursor_x || y != sel.cursor_y)
        set_cursor(x, y);
}

// --- Queries ---

gboolean gfx_is_jumping() { return sel.jumping; }
gint gfx_get_selected_node() { return sel.selected_node; }
gint gfx_get_jump_phase() { return sel.jump_phase; }

void gfx_get_cursor(gint *x, gint *y)
{
    *x = sel.cursor_x;
    *y = sel.cursor_y;
}

gboolean gfx_get_cell_shown(gint x, gint y, gint *colour, gint *phase)
{
    const gint *s = shown_at(x, y);
    if (!s || *s == shown_unknown || drawing.theme != current_theme)
        return FALSE;
    *colour = *s % shown_phase_unit;
    *phase = *s / shown_phase_unit;
    return TRUE;
}

guint64 gfx_get_render_count() { return drawing.renders; }
GdkPixmap *gfx_get_board_pixmap()
{
    fill_all(); // whoever reads the pixmap sees it complete
    return drawing.board_pixmap;
}
gint gfx_get_next_image_count() { return gint(drawing.next_images.size()); }

GtkWidget *gfx_get_next_image(gint i)
{
    return i >= 0 && size_t(i) < drawing.next_images.size() ? drawing.next_images[size_t(i)] : NULL;
}
