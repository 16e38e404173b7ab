#include "path_reference.h"

#include <vector>

// Only the names differ from that first version.
namespace {

gint column_of(gint node, gint number_of_x_cells)
{
    g_assert(number_of_x_cells > 0);
    return node % number_of_x_cells;
}

// Appends to next_wave every free neighbour of the cells of wave, taking the
// neighbours up, down, right, left; marks each with value and notes its
// column (next_xs) and its place in the discovery order (order, counted from
// first). Returns the count. The columns come along with the cells, so the
// search needs no division.
gint spread_wave(gint *nodes, const gint *wave, const gint *wave_xs, gint wave_count, gint *next_wave,
                 gint *next_xs, gint *order, gint first, gint value, gint w, gint n)
{
    gint count = 0;
    auto visit = [&](gint nb, gint nx) {
        if (nodes[nb] != 0)
            return;
        nodes[nb] = value;
        order[nb] = first + count;
        next_xs[count] = nx;
        next_wave[count++] = nb;
    };
    for (gint i = 0; i < wave_count; i++) {
        const gint c = wave[i], x = wave_xs[i];
        if (c >= w)
            visit(c - w, x); // up
        if (c + w < n)
            visit(c + w, x); // down
        if (x + 1 < w)
            visit(c + 1, x + 1); // right
        if (x > 0)
            visit(c - 1, x - 1); // left
    }
    return count;
}

} // namespace

gint reference_find_path(gint *nodes, gint source, gint target, gint *path, gint number_of_x_cells,
                         gint number_of_y_cells)
{
    const gint w = number_of_x_cells, h = number_of_y_cells;
    g_assert(w > 0);
    const gint n = w * MAX(h, 0);
    const size_t cells_n = size_t(n);

    // All waves, one after another, in discovery order (each cell joins at
    // most one wave), their columns, where each wave begins, and each
    // reached cell's place in that order: about 4 x N entries in all. Kept
    // between searches (a move searches a big board each time); every entry
    // read is written first.
    static std::vector<gint> store;
    if (store.size() < 4 * cells_n + 3)
        store.resize(4 * cells_n + 3);
    gint *cells = store.data();
    gint *xs = cells + cells_n + 1;
    gint *wave_start = xs + cells_n + 1;
    gint *order = wave_start + cells_n + 1;

    cells[0] = source;
    xs[0] = column_of(source, w);
    order[source] = 0;
    nodes[source] = -1;
    wave_start[0] = 0;
    wave_start[1] = 1;
    gint d = 0;
    for (;;) {
        const gint begin = wave_start[d], end = wave_start[d + 1];
        const gint count = spread_wave(nodes, cells + begin, xs + begin, end - begin, cells + end, xs + end,
                                       order, end, d + 1, w, n);
        if (count == 0)
            return 0;
        wave_start[d + 2] = end + count;
        // The target, when reached, carries this wave's number.
        if (nodes[target] == d + 1)
            break;
        d++;
    }

    // The route from the target back: at each step the neighbour of the cell
    // written last that lies in the wave before, the earliest discovered of
    // them (the first of that wave, in its order, next to it).
    path[0] = d + 2;
    path[1] = target;
    gint p = target, px = column_of(target, w);
    for (gint j = d, out = 2; j >= 1; j--, out++) {
        gint best = -1, best_x = 0;
        auto consider = [&](gint nb, gint nx) {
            if (nodes[nb] == j && (best < 0 || order[nb] < order[best]))
                best = nb, best_x = nx;
        };
        if (p >= w)
            consider(p - w, px);
        if (p + w < n)
            consider(p + w, px);
        if (px + 1 < w)
            consider(p + 1, px + 1);
        if (px > 0)
            consider(p - 1, px - 1);
        p = best, px = best_x;
        path[out] = p;
    }
    return 1;
}
