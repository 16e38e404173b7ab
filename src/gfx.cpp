#include "gfx.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "game.h"
#include "halloffame.h"
#include "mainmenu.h"
#include "mainwin.h"
#include "path.h"
#include "prefs.h"
#include "scores.h"
#include "theme.h"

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

// What a cell of the pixmap shows: colour and phase as passed to draw_cell.
struct Shown {
    gint colour = -1; // -1: not known, the cell must be rendered
    gint phase = 0;
    bool operator==(const Shown &) const = default;
};

// The board pixmap, the preview, and a record of what each cell shows, so
// that whole-board repaints render only the cells that changed.
struct Drawing {
    GdkPixmap *board_pixmap = NULL;
    std::vector<GtkWidget *> next_images;
    std::vector<Shown> shown;       // one per cell of the pixmap, node order
    gint shown_width = 0;           // board width the record was made for
    const MarlTheme *theme = NULL;  // theme the record was drawn with
    guint64 renders = 0;
    std::vector<gint> changed;      // scratch of draw_board
};
Drawing drawing;

// A random integer in 0..n-1: n * rand() / 2^31, in 64 bits so it cannot wrap.
gint random_below(gint n)
{
    const gint64 r = gint64(n) * gint64(rand());
    const gint v = gint(r >> 31);
    return v < n ? v : n - 1;
}

gint random_colour() { return 1 + random_below(rules_get_colors()); }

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

void forget_shown()
{
    drawing.shown.assign(size_t(MAX(rules_get_width() * rules_get_height(), 0)), Shown());
    drawing.shown_width = rules_get_width();
    drawing.theme = current_theme;
}

Shown *shown_at(gint x, gint y)
{
    if (x < 0 || y < 0 || x >= drawing.shown_width)
        return NULL;
    const size_t i = size_t(y) * size_t(drawing.shown_width) + size_t(x);
    return i < drawing.shown.size() ? &drawing.shown[i] : NULL;
}

void copy_cell(gint x, gint y) { copy_to_window(x * cell_w(), y * cell_h(), cell_w(), cell_h()); }

// Scrolls a board larger than the screen so that the cell is seen.
void show_cell(gint x, gint y) { mw_show_board_rect(x * cell_w(), y * cell_h(), cell_w(), cell_h()); }

void render_image(GdkGC *gc, const MarlImage &img, gint x, gint y)
{
    if (img.pixbuf)
        gdk_draw_pixbuf(drawing.board_pixmap, gc, img.pixbuf, 0, 0, x, y, img.xsize, img.ysize,
                        GDK_RGB_DITHER_NONE, 0, 0);
}

// A preview image dies with the main window too; it must not stay listed.
void forget_next_image(GtkWidget *img, gpointer)
{
    std::vector<GtkWidget *> &v = drawing.next_images;
    v.erase(std::remove(v.begin(), v.end(), img), v.end());
}

// The path search's view of the board: -1 where a ball stands, 0 elsewhere.
std::vector<gint> blocking_array()
{
    const gint cells = MAX(rules_get_width() * rules_get_height(), 0);
    std::vector<gint> nodes(static_cast<size_t>(cells), 0);
    if (const gint *board = game_board_cells())
        for (gint i = 0; i < cells; i++)
            nodes[size_t(i)] = board[i] > 0 ? -1 : 0;
    return nodes;
}

// A theme's delays reach the timer as they load: a negative one would wrap
// to weeks and freeze the animation, 0 would keep the processor busy.
guint jump_interval(gint delay)
{
    return guint(CLAMP(delay, 10, 10000));
}

void remove_jump_timer()
{
    if (sel.jumping && sel.jump_timer)
        g_source_remove(sel.jump_timer);
    sel.jump_timer = 0;
    sel.jumping = FALSE;
}

// Ends a selection whose ball is gone (a turn's removal emptied its cell);
// the cell is repainted by the caller's board repaint or here.
void end_selection_if_emptied()
{
    if (sel.jumping && board_get_at_node(sel.selected_node) == 0)
        remove_jump_timer();
}

void game_over()
{
    MarlScore table[MARL_SCORE_SLOTS] = {};
    if (!read_score(table, NULL, NULL) || game_get_score() > table[MARL_SCORE_SLOTS - 1].score)
        input_name_dialog();
    // The next game starts at once; the best score stays.
    new_game();
}

} // namespace

// --- Turn cycle ---

void new_turn(gint count, gboolean first_time)
{
    for (;;) {
        timer_start();
        const gint next = rules_get_next();
        if (next > count)
            count = next;
        if (count >= game_count_free_cells()) {
            game_over();
            return;
        }
        const gint cells = rules_get_width() * rules_get_height();
        for (gint i = 0; i < count; i++) {
            gint node;
            do
                node = random_below(cells);
            while (board_get_at_node(node) != 0);
            board_set_at_node(node, first_time ? random_colour() : next_get(i));
            if (i < next)
                next_set(i, random_colour());
        }
        if (!first_time) {
            draw_next_balls();
            destroy_lines(FALSE);
        }
        if (game_count_free_cells() != cells)
            return;
    }
}

gint destroy_lines(gboolean count_score)
{
    const gint n = game_destroy_lines(count_score);
    if (count_score && n > 0) {
        const gint d = rules_get_destroy();
        const gint h = pref_get_show_hints() ? 1 : 0;
        mw_set_user_score(game_get_score() + 2 * d + 2 * (n - d) * (n - d) + 1 - h);
    }
    end_selection_if_emptied();
    draw_board();
    return n;
}

void new_game()
{
    stop_jump();
    game_init_game(NULL, NULL);
    menu_set_sensitive_undo(FALSE);
    new_turn(rules_get_destroy(), TRUE);
    mw_set_user_score(0);
    draw_next_balls();
    draw_board();
}

void undo_move()
{
    // One step, once: before any move and after Undo was used there is
    // nothing to take back, however this is reached (menu, accelerator).
    if (!game_has_undo())
        return;
    game_restore_state_from_undo();
    game_forget_undo();
    stop_jump();
    mw_set_hi_score(game_get_hi_score());
    mw_set_user_score(game_get_score());
    menu_set_sensitive_undo(FALSE);
    draw_board();
    draw_next_balls();
}

void reinit_board(const gint *balls, const gint *nextballs, gint score, gint oldnext)
{
    const gint most = rules_get_most_for_board(rules_get_width(), rules_get_height());
    remove_jump_timer();
    if (sel.cursor_x >= rules_get_width())
        sel.cursor_x = rules_get_width() - 1;
    if (sel.cursor_y >= rules_get_height())
        sel.cursor_y = rules_get_height() - 1;
    if (rules_get_destroy() > most)
        rules_set_destroy(most);
    if (rules_get_next() > most)
        rules_set_next(most);
    game_init_game(balls, nextballs);
    MarlScore table[MARL_SCORE_SLOTS] = {};
    read_score(table, NULL, NULL);
    mw_set_hi_score(MAX(score, table[0].score));
    mw_set_user_score(score);
    init_board_area(oldnext, nextballs != NULL);
    if (balls) {
        menu_set_sensitive_undo(FALSE);
        draw_next_balls();
    } else {
        new_game();
    }
}

// --- Drawing ---

void draw_cell(gint colour, gint x, gint y, gint phase)
{
    GdkGC *gc = board_gc();
    if (!drawing.board_pixmap || !current_theme || !gc)
        return;
    const gint cw = cell_w(), ch = cell_h();
    render_image(gc, current_theme->emptycell, x * cw, y * ch);
    if (const MarlBall *ball = theme_ball(colour)) {
        const MarlImage *img = &ball->ball;
        if (phase >= 1 && phase <= ball->jumpphases && ball->jump)
            img = &ball->jump[phase - 1];
        render_image(gc, *img, x * cw + (cw - img->xsize) / 2, y * ch + (ch - img->ysize) / 2);
    }
    drawing.renders++;
    if (Shown *s = shown_at(x, y))
        *s = Shown{colour, phase};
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
    gdk_draw_drawable(da->window, board_gc(), drawing.board_pixmap, x, y, x, y, w, h);
}

void draw_board()
{
    if (!mw_get_da() || !drawing.board_pixmap)
        return;
    const gint width = rules_get_width(), height = rules_get_height();
    if (drawing.theme != current_theme || drawing.shown_width != width
        || drawing.shown.size() != size_t(width * height))
        forget_shown();
    // Only the changed cells are rendered and copied: the window already
    // shows the rest of the pixmap. A few scattered cells (the balls of a
    // turn) go one by one; many (a new game, undo) go as one rectangle.
    std::vector<gint> &changed = drawing.changed;
    changed.clear();
    const gint *board = game_board_cells();
    if (!board)
        return;
    gint x0 = width, y0 = height, x1 = -1, y1 = -1;
    for (gint node = 0; node < width * height; node++) {
        const Shown want{board[node], 0};
        if (drawing.shown[size_t(node)] == want || (sel.jumping && node == sel.selected_node))
            continue;
        const gint x = node % width, y = node / width;
        draw_cell(want.colour, x, y, 0);
        changed.push_back(node);
        x0 = MIN(x0, x), y0 = MIN(y0, y), x1 = MAX(x1, x), y1 = MAX(y1, y);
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
    GdkRectangle *rects = NULL;
    gint n = 0;
    gdk_region_get_rectangles(event->region, &rects, &n);
    GdkGC *gc = widget->style->fg_gc[GTK_WIDGET_STATE(widget)];
    for (gint i = 0; i < n; i++)
        gdk_draw_drawable(widget->window, gc, drawing.board_pixmap, rects[i].x, rects[i].y,
                          rects[i].x, rects[i].y, rects[i].width, rects[i].height);
    g_free(rects);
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
    const gint w = rules_get_width() * cell_w(), h = rules_get_height() * cell_h();
    mw_set_board_size(w, h);
    if (!GTK_WIDGET_REALIZED(da))
        gtk_widget_realize(da);
    if (drawing.board_pixmap)
        g_object_unref(drawing.board_pixmap);
    drawing.board_pixmap = gdk_pixmap_new(da->window, w, h, -1);
    forget_shown();
    draw_board();
}

void draw_next_balls()
{
    const gint next = rules_get_next();
    for (gint i = 0; i < next && size_t(i) < drawing.next_images.size(); i++)
        gtk_image_set_from_pixbuf(GTK_IMAGE(drawing.next_images[size_t(i)]), small_pixbuf(next_get(i)));
}

// --- Selection, jumping, cursor, moves ---

void activate_cell(gint x, gint y)
{
    if (x == -1 || y == -1) {
        x = sel.cursor_x;
        y = sel.cursor_y;
    }
    const gint width = rules_get_width();
    if (x < 0 || y < 0 || x >= width || y >= rules_get_height())
        return;
    const gint node = y * width + x;
    end_selection_if_emptied();
    if (sel.jumping && node == sel.selected_node)
        return;
    const gint colour = board_get_at_node(node);
    if (colour > 0) {
        if (sel.jumping) {
            remove_jump_timer();
            gint ox, oy;
            find_x_y_of_the_node(&ox, &oy, sel.selected_node, width);
            draw_cell(board_get_at_node(sel.selected_node), ox, oy, 0);
            copy_cell(ox, oy);
        }
        const MarlBall *ball = theme_ball(colour);
        if (!ball || ball->jumpphases < 1 || !ball->delays)
            return; // no images to jump with
        show_cell(x, y);
        sel.selected_node = node;
        sel.jumping = TRUE;
        sel.jump_phase = 0;
        sel.jump_timer = g_timeout_add(jump_interval(ball->delays[0]), jump_step, mw_get_da());
        return;
    }
    if (!sel.jumping || !is_reachable(sel.selected_node, node))
        return;
    game_save_state_for_undo();
    menu_set_sensitive_undo(TRUE);
    const gint source = sel.selected_node;
    remove_jump_timer();
    move_ball(source, node);
    if (destroy_lines(TRUE) == 0)
        new_turn(rules_get_next(), FALSE);
    timer_start();
}

void move_ball(gint source_ball, gint target_ball)
{
    const gint width = rules_get_width(), height = rules_get_height();
    std::vector<gint> nodes = blocking_array(), path(nodes.size());
    if (source_ball >= 0 && source_ball < width * height)
        nodes[size_t(source_ball)] = 0;
    if (board_get_at_node(target_ball) != 0
        || find_path(nodes.data(), source_ball, target_ball, path.data(), width, height) != 1)
        g_error("move_ball: no free route from node %d to node %d", source_ball, target_ball);
    gint sx, sy, tx, ty;
    find_x_y_of_the_node(&sx, &sy, source_ball, width);
    find_x_y_of_the_node(&tx, &ty, target_ball, width);
    const gint c = board_get_at_node(source_ball);
    board_set_at_node(source_ball, 0);
    draw_cell(0, sx, sy, 0);
    copy_cell(sx, sy);
    board_set_at_node(target_ball, c);
    draw_cell(c, tx, ty, 0);
    copy_cell(tx, ty);
}

gboolean is_reachable(gint source, gint target)
{
    const gint width = rules_get_width(), height = rules_get_height();
    const gint cells = width * height;
    if (source < 0 || target < 0 || source >= cells || target >= cells)
        return FALSE;
    std::vector<gint> nodes = blocking_array(), path(nodes.size());
    nodes[size_t(source)] = 0;
    nodes[size_t(target)] = 0;
    return find_path(nodes.data(), source, target, path.data(), width, height) != 0;
}

void stop_jump() { remove_jump_timer(); }

void set_jump_phase(gint phase)
{
    if (sel.jumping)
        sel.jump_phase = phase;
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
        if (data) {
            draw_cell(c, x, y, 0);
            copy_cell(x, y);
        }
        return FALSE;
    }
    // Another theme may have fewer jump images.
    if (sel.jump_phase < 0 || sel.jump_phase >= ball->jumpphases)
        sel.jump_phase = 0;
    if (data) {
        draw_cell(c, x, y, sel.jump_phase + 1);
        copy_cell(x, y);
    }
    if (++sel.jump_phase >= ball->jumpphases)
        sel.jump_phase = 0;
    sel.jump_timer = g_timeout_add(jump_interval(ball->delays[sel.jump_phase]), jump_step, data);
    return FALSE;
}

void set_cursor(gint x, gint y)
{
    const gint width = rules_get_width();
    if (x < 0 || y < 0 || x >= width || y >= rules_get_height() || (x == sel.cursor_x && y == sel.cursor_y))
        return;
    const gint cells[2][2] = {{sel.cursor_x, sel.cursor_y}, {x, y}};
    sel.cursor_x = x;
    sel.cursor_y = y;
    show_cell(x, y);
    // The cursor has no mark, so a cell only needs painting when the pixmap
    // does not show it yet; the jumping ball's cell belongs to the animation.
    for (const auto &cell : cells) {
        const gint cx = cell[0], cy = cell[1];
        if (sel.jumping && cy * width + cx == sel.selected_node)
            continue;
        const Shown want{board_get_at_xy(cx, cy), 0};
        const Shown *now = shown_at(cx, cy);
        if (now && *now == want)
            continue;
        draw_cell(want.colour, cx, cy, 0);
        copy_cell(cx, cy);
    }
}

void move_cursor(gint direction)
{
    static const gint steps[8][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
    if (direction < 0 || direction > 7)
        return;
    const gint x = CLAMP(sel.cursor_x + steps[direction][0], 0, rules_get_width() - 1);
    const gint y = CLAMP(sel.cursor_y + steps[direction][1], 0, rules_get_height() - 1);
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
    const Shown *s = shown_at(x, y);
    if (!s || s->colour < 0 || drawing.theme != current_theme)
        return FALSE;
    *colour = s->colour;
    *phase = s->phase;
    return TRUE;
}

guint64 gfx_get_render_count() { return drawing.renders; }
GdkPixmap *gfx_get_board_pixmap() { return drawing.board_pixmap; }
gint gfx_get_next_image_count() { return gint(drawing.next_images.size()); }

GtkWidget *gfx_get_next_image(gint i)
{
    return i >= 0 && size_t(i) < drawing.next_images.size() ? drawing.next_images[size_t(i)] : NULL;
}
