#include "path.h"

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

gboolean __are_neighbours(gint a, gint b, gint number_of_x_cells)
{
    const gint ax = __find_x_of_the_node(a, number_of_x_cells);
    const gint ay = __find_y_of_the_node(a, number_of_x_cells);
    const gint bx = __find_x_of_the_node(b, number_of_x_cells);
    const gint by = __find_y_of_the_node(b, number_of_x_cells);
    return (ax == bx && (ay - by == 1 || by - ay == 1))
        || (ay == by && (ax - bx == 1 || bx - ax == 1));
}

// Appends to next_wave every free neighbour of the cells of wave, taking the
// neighbours up, down, right, left; marks each with value. Returns the count.
gint __spread_wave(gint *nodes, const gint *wave, gint wave_count, gint *next_wave, gint value,
                   gint w, gint h)
{
    static const gint dx[] = {0, 0, 1, -1};
    static const gint dy[] = {-1, 1, 0, 0};
    gint count = 0;
    for (gint i = 0; i < wave_count; i++) {
        // One division per cell: this loop is the whole search on a big board.
        const gint y = wave[i] / w;
        const gint x = wave[i] - y * w;
        for (int dir = 0; dir < 4; dir++) {
            const gint nx = x + dx[dir], ny = y + dy[dir];
            if (nx < 0 || nx >= w || ny < 0 || ny >= h)
                continue;
            const gint n = ny * w + nx;
            if (nodes[n] != 0)
                continue;
            nodes[n] = value;
            next_wave[count++] = n;
        }
    }
    return count;
}

} // namespace

gint find_path(gint *nodes, gint source, gint target, gint *path, gint number_of_x_cells,
               gint number_of_y_cells)
{
    const gint w = number_of_x_cells, h = number_of_y_cells;
    g_assert(w > 0);
    const size_t n = size_t(w) * size_t(MAX(h, 0));

    // All waves, one after another, in discovery order (each cell joins at
    // most one wave), and where each wave begins: about 2 x N entries in all.
    // Kept between searches (a move searches a big board each time); every
    // entry read is written first.
    static std::vector<gint> store;
    if (store.size() < 2 * n + 2)
        store.resize(2 * n + 2);
    gint *cells = store.data();
    gint *wave_start = cells + n + 1;

    cells[0] = source;
    nodes[source] = -1;
    wave_start[0] = 0;
    wave_start[1] = 1;
    gint d = 0;
    for (;;) {
        const gint begin = wave_start[d], end = wave_start[d + 1];
        const gint count =
            __spread_wave(nodes, cells + begin, end - begin, cells + end, d + 1, w, h);
        if (count == 0)
            return 0;
        wave_start[d + 2] = end + count;
        // The target, when reached, carries this wave's number.
        if (nodes[target] == d + 1)
            break;
        d++;
    }

    path[0] = d + 2;
    path[1] = target;
    gint p = target;
    for (gint j = d, out = 2; j >= 1; j--, out++) {
        for (gint k = wave_start[j]; k < wave_start[j + 1]; k++) {
            if (__are_neighbours(cells[k], p, w)) {
                p = cells[k];
                break;
            }
        }
        path[out] = p;
    }
    return 1;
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
