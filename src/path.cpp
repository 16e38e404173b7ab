#include "path.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace {

gint __find_x_of_the_node(gint node, gint number_of_x_cells)
{
    g_assert(number_of_x_cells > 0);
    return node % number_of_x_cells;
}

gint __find_y_of_the_node(gint node, gint number_of_x_cells)
{
    g_assert(number_of_x_cells > 0);
    return node / number_of_x_cells;
}

// Which side neighbours a cell has: a table by node, so the search needs no
// division per cell. The steps that discover a cell, by what they add to the
// node of the cell that takes them.
enum : guint8 { HAS_RIGHT = 1, HAS_LEFT = 2 };
enum : guint8 { STEP_UP, STEP_DOWN, STEP_RIGHT, STEP_LEFT };

// Scratch of the search, kept between searches (a move searches a big board
// each time); every entry read is written first in the same search.
struct Search {
    std::vector<gint> queue;    // reached cells, wave after wave, in discovery order
    std::vector<gint> later;    // find_some_path: cells reached by a step away from the target
    std::vector<gint> reached;  // find_some_path: every cell reached, in order
    // The cells the last search wrote into nodes, besides the source: the
    // move's searches put them back afterwards instead of laying the whole
    // board down again for the next.
    const gint *touched = NULL;
    gint touched_n = 0;
    std::vector<guint8> step;   // per cell: the step that discovered it
    std::vector<guint8> sides;  // per cell: HAS_RIGHT | HAS_LEFT, for sides_width
    gint sides_width = 0;
};
Search search;

void prepare(gint w, gint n)
{
    const size_t cells = size_t(n);
    if (search.queue.size() < cells) {
        search.queue.resize(cells);
        search.later.resize(cells);
        search.reached.resize(cells);
        search.step.resize(cells);
    }
    if (search.sides_width == w && search.sides.size() >= cells)
        return;
    search.sides.resize(cells);
    for (size_t row = 0; row < cells; row += size_t(w)) {
        guint8 *s = search.sides.data() + row;
        for (gint x = 0; x < w && row + size_t(x) < cells; x++)
            s[x] = guint8((x + 1 < w ? HAS_RIGHT : 0) | (x > 0 ? HAS_LEFT : 0));
    }
    search.sides_width = w;
}

} // namespace

// The waves follow one another in one queue: the cells of wave k, in the
// order they were discovered, then those of wave k + 1, so a cell's wave is
// its own number plus one and the queue needs no bounds per wave. A wave is
// spread whole before the target is looked at, as the wave numbers left in
// nodes must show: the search ends at the first cell of the target's wave,
// whose spreading would go beyond it. The cell that discovers another is the
// first cell of its wave, in discovery order, next to it: exactly the
// earliest-discovered neighbour in the wave before, which the route takes at
// every step back from the target. So each reached cell notes the step that
// reached it, and the route follows those steps back.
gint find_path(gint *nodes, gint source, gint target, gint *path, gint number_of_x_cells,
               gint number_of_y_cells)
{
    const gint w = number_of_x_cells, h = number_of_y_cells;
    g_assert(w > 0);
    const gint n = w * MAX(h, 0);
    prepare(w, n);
    gint *const queue = search.queue.data();
    guint8 *const step = search.step.data();
    const guint8 *const sides = search.sides.data();
    const gint last_row = n - w; // the first node of the bottom row

    gint tail = 0;
    // Gives the free neighbours of c the wave number value (inlined: it is
    // the loop body).
    const auto spread = [&](gint c, gint value) __attribute__((always_inline)) {
        const guint8 s = sides[c];
        if (c >= w && nodes[c - w] == 0) {
            nodes[c - w] = value;
            step[c - w] = STEP_UP;
            queue[tail++] = c - w;
        }
        if (c < last_row && nodes[c + w] == 0) {
            nodes[c + w] = value;
            step[c + w] = STEP_DOWN;
            queue[tail++] = c + w;
        }
        if ((s & HAS_RIGHT) && nodes[c + 1] == 0) {
            nodes[c + 1] = value;
            step[c + 1] = STEP_RIGHT;
            queue[tail++] = c + 1;
        }
        if ((s & HAS_LEFT) && nodes[c - 1] == 0) {
            nodes[c - 1] = value;
            step[c - 1] = STEP_LEFT;
            queue[tail++] = c - 1;
        }
    };
    // The source is marked -1, not with a wave number: it spreads first.
    nodes[source] = -1;
    spread(source, 1);
    gint value = 0; // the target's wave number, once a cell of its wave comes up
    for (gint head = 0; head < tail; head++) {
        const gint c = queue[head];
        const gint v = nodes[c];
        // 0 while the target is not reached; no queued cell has that number.
        if (v == nodes[target]) {
            value = v;
            break;
        }
        spread(c, v + 1);
    }
    search.touched = queue, search.touched_n = tail;
    if (value == 0)
        return 0;

    // From the target back to the source's neighbour, undoing each step.
    const gint back[4] = {w, -w, -1, 1};
    path[0] = value + 1;
    path[1] = target;
    gint p = target;
    for (gint out = 2; out <= value; out++) {
        p += back[step[p]];
        path[out] = p;
    }
    return 1;
}

// A search that goes on from the cell reached last while its steps take it
// closer to the target, and turns to the cells reached by a step away from
// the target only when none are left: round an obstacle it takes the fewest
// such steps first. Every cell reached is marked at once and looked at once,
// so when the target cannot be reached, every cell that can is looked at.
// The route follows back the step that reached each cell.
gint find_some_path(gint *nodes, gint source, gint target, gint *path, gint number_of_x_cells,
                    gint number_of_y_cells)
{
    const gint w = number_of_x_cells, h = number_of_y_cells;
    g_assert(w > 0);
    const gint n = w * MAX(h, 0);
    prepare(w, n);
    gint *now = search.queue.data(), *later = search.later.data();
    guint8 *const step = search.step.data();
    const guint8 *const sides = search.sides.data();
    const gint last_row = n - w;
    const gint tx = target % w, ty_first = target - tx; // the target's column; its row's first node

    nodes[source] = -1;
    now[0] = source;
    gint now_n = 1, later_n = 0;
    gint *const reached_cells = search.reached.data();
    gint reached_n = 0;
    search.touched = reached_cells, search.touched_n = 0;
    bool reached = false;
    while (!reached) {
        if (now_n == 0) {
            if (later_n == 0) {
                search.touched_n = reached_n;
                return 0;
            }
            std::swap(now, later);
            now_n = later_n, later_n = 0;
        }
        const gint c = now[--now_n];
        const guint8 s = sides[c];
        const gint cx = c % w;
        // Each free neighbour: marked, its step noted, and kept by whether
        // the step takes the search closer to the target.
        auto reach = [&](gint m, guint8 how, bool closer) {
            if (nodes[m] != 0)
                return;
            nodes[m] = -1;
            reached_cells[reached_n++] = m;
            step[m] = how;
            if (m == target)
                reached = true;
            else if (closer)
                now[now_n++] = m;
            else
                later[later_n++] = m;
        };
        if (c >= w)
            reach(c - w, STEP_UP, c - cx > ty_first);
        if (c < last_row)
            reach(c + w, STEP_DOWN, c - cx < ty_first);
        if (s & HAS_RIGHT)
            reach(c + 1, STEP_RIGHT, cx < tx);
        if (s & HAS_LEFT)
            reach(c - 1, STEP_LEFT, cx > tx);
    }

    const gint back[4] = {w, -w, -1, 1};
    path[1] = target;
    gint out = 2;
    for (gint p = target + back[step[target]]; p != source; p += back[step[p]])
        path[out++] = p;
    path[0] = out;
    search.touched_n = reached_n;
    return 1;
}

namespace {

// The last search over a board, kept for the move that follows it so that
// a move searches once: valid only for the same cells on a board of the
// same size.
struct LastSearch {
    bool valid = false;
    gint source = 0, target = 0;
    gint width = 0, height = 0;
    gint found = 0;                // what the search returned
    std::vector<gint> nodes, path; // scratch of the searches without a board; path holds the route found
    // The blocking of the board searched last (-1 where a ball stands, 0
    // elsewhere), kept up to date by path_board_changed, so that a move does
    // not read the whole board for it. The searches work in it and put back
    // the cells they wrote.
    std::vector<gint> blocked;
    const gint *blocked_board = NULL; // the board it is of; NULL: none
    gint blocked_width = 0, blocked_height = 0;
    bool blocked_current = false; // path_board_changed told of every change since
};
LastSearch last_search;

// Makes ls.blocked the blocking of board, reading only the cells changed
// when that is known.
void update_blocking(LastSearch &ls, const gint *board, gint width, gint height, size_t cells)
{
    const bool follows = ls.blocked_current && ls.blocked_board == board && ls.blocked_width == width
                         && ls.blocked_height == height && ls.blocked.size() == cells;
    ls.blocked_current = false;
    if (follows)
        return;
    ls.blocked.resize(cells);
    // Four cells at a time (a vector compare gives -1 or 0 per cell).
    typedef gint Four __attribute__((vector_size(4 * sizeof(gint))));
    gint *out = ls.blocked.data();
    size_t i = 0;
    for (; i + 4 <= cells; i += 4) {
        Four v;
        memcpy(&v, board + i, sizeof v);
        v = v > 0;
        memcpy(out + i, &v, sizeof v);
    }
    for (; i < cells; i++)
        out[i] = board[i] > 0 ? -1 : 0;
    ls.blocked_board = board;
    ls.blocked_width = width, ls.blocked_height = height;
}

typedef gint (*RouteSearch)(gint *nodes, gint source, gint target, gint *path, gint w, gint h);

// Searches the board of width x height cells (-1 where a ball stands, 0
// elsewhere, then source and target free) for a route with run; its
// result. The search is kept in last_search.
gint search_route(RouteSearch run, const gint *board, gint source, gint target, gint width, gint height)
{
    LastSearch &ls = last_search;
    const size_t cells = size_t(MAX(width * height, 0));
    ls.path.resize(cells);
    gint *nodes;
    if (board) {
        update_blocking(ls, board, width, height, cells);
        nodes = ls.blocked.data();
    } else {
        ls.nodes.assign(cells, 0);
        nodes = ls.nodes.data();
    }
    nodes[source] = 0;
    nodes[target] = 0;
    ls.found = run(nodes, source, target, ls.path.data(), width, height);
    if (board) {
        // Every cell the search reached was free; source and target are as the board has them.
        for (gint i = 0; i < search.touched_n; i++)
            nodes[search.touched[i]] = 0;
        nodes[source] = board[source] > 0 ? -1 : 0;
        nodes[target] = board[target] > 0 ? -1 : 0;
    }
    ls.source = source, ls.target = target;
    ls.width = width, ls.height = height;
    ls.valid = true;
    return ls.found;
}

// What a search for these cells would return now, from the kept search: a
// route it found that is still free on the board is still a route, so the
// search would find one again (its result is all a move needs). FALSE when
// that cannot be told without searching.
bool kept_search(const gint *board, gint source, gint target, gint width, gint height)
{
    const LastSearch &ls = last_search;
    if (!ls.valid || ls.found != 1 || ls.source != source || ls.target != target || ls.width != width
        || ls.height != height || !board)
        return false;
    // Target and intermediate cells; the source's own ball never blocks.
    const gint *route = ls.path.data();
    for (gint i = 1; i < route[0]; i++)
        if (board[route[i]] > 0)
            return false;
    return true;
}

} // namespace

void path_board_changed(const gint *board, gint width, gint height, const gint *nodes, gint count)
{
    LastSearch &ls = last_search;
    const size_t cells = size_t(MAX(width * height, 0));
    if (!board || ls.blocked_board != board || ls.blocked_width != width || ls.blocked_height != height
        || ls.blocked.size() != cells) {
        ls.blocked_current = false;
        return;
    }
    for (gint i = 0; i < count; i++)
        if (nodes[i] >= 0 && size_t(nodes[i]) < cells)
            ls.blocked[size_t(nodes[i])] = board[nodes[i]] > 0 ? -1 : 0;
    ls.blocked_current = true;
}

gboolean path_board_reachable(const gint *board, gint width, gint height, gint source, gint target)
{
    // Only whether there is a route counts, and any search that looks at
    // every cell the source can reach gives find_path's answer; one heading
    // for the target finds a route at less cost than waves spread round the
    // source, and the move takes that route over while it is still free.
    return search_route(find_some_path, board, source, target, width, height) != 0;
}

gint path_board_route(const gint *board, gint width, gint height, gint source, gint target)
{
    const gint found = kept_search(board, source, target, width, height)
                           ? 1
                           : search_route(find_path, board, source, target, width, height);
    last_search.valid = false; // the board changes now
    return found;
}

void find_x_y_of_the_node(gint *x, gint *y, gint node, gint number_of_x_cells)
{
    *x = __find_x_of_the_node(node, number_of_x_cells);
    *y = __find_y_of_the_node(node, number_of_x_cells);
}

gint find_node_of_x_y(gint x, gint y, gint number_of_x_cells)
{
    return y * number_of_x_cells + x;
}
