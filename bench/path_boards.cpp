/*
 * Lays out square boards as flat arrays and runs two breadth-first searches over them that differ
 * only in how they find a cell's neighbours. Both try up, down, right, left, so they discover
 * cells in the same order and write the same route. A search marks its progress in the board
 * itself, which must be laid down afresh before the next run.
 */
#include "path_boards.h"

#include <array>
#include <random>

void path_board(gint side, PathBoard kind, std::vector<gint> &nodes, gint *target)
{
    nodes.assign(size_t(side * side), 0);
    *target = side * side - 1;
    if (kind == PathBoard::Maze) {
        // Every other row a wall, open at the right and the left end in turn.
        for (gint y = 1; y < side; y += 2)
            for (gint x = 0; x < side; x++)
                if (!((y / 2) % 2 == 0 ? x == side - 1 : x == 0))
                    nodes[size_t(y * side + x)] = -1;
        // With side 9, walls 1, 3, 5 and 7 open right, left, right, left, so row 8 is entered at
        // its left and the target is its right end, 8 * 9 + 8 = 80.
        const gint last_row = side - 1;
        *target = last_row * side + ((last_row / 2) % 2 == 0 ? side - 1 : 0);
    } else if (kind == PathBoard::Half) {
        // The draws of the line benchmarks' half-full board, for the same cells.
        std::mt19937 rng(7);
        for (gint &v : nodes)
            if (rng() % 2) {
                // Matches the colour draw fill_board makes for a filled cell; without it the later
                // cells would differ.
                rng();
                v = -1;
            }
        nodes[0] = nodes[size_t(*target)] = 0;
    }
}

gint plain_bfs_dividing(gint *nodes, gint source, gint target, gint *path, gint w, gint h)
{
    const gint n = w * h;
    static std::vector<gint> queue, parent;
    if (queue.size() < size_t(n)) {
        queue.resize(size_t(n));
        parent.resize(size_t(n));
    }
    gint head = 0, tail = 0;
    queue[size_t(tail++)] = source;
    nodes[source] = -1;
    while (head < tail) {
        const gint c = queue[size_t(head++)];
        const gint x = c % w;
        // The source holds -1 as its visited mark, so adding 1 would give its neighbours 0, which
        // means free.
        const gint d = c == source ? 1 : nodes[c] + 1;
        const gint next[4] = {c >= w ? c - w : -1, c + w < n ? c + w : -1, x + 1 < w ? c + 1 : -1,
                              x > 0 ? c - 1 : -1};
        for (gint m : next) {
            if (m < 0 || nodes[m] != 0)
                continue;
            nodes[m] = d;
            parent[size_t(m)] = c;
            if (m == target) {
                // The count includes the source, but the cells run from the target back to the
                // first step: for adjacent cells path[0] is 2 and path[1] the target.
                path[0] = d + 1;
                gint p = target;
                for (gint i = 1; i <= d; i++, p = parent[size_t(p)])
                    path[i] = p;
                return 1;
            }
            queue[size_t(tail++)] = m;
        }
    }
    return 0;
}

namespace {

// The neighbours of every cell of a w x h board, up, down, right, left.
struct Neighbours {
    gint w = 0, h = 0;
    std::vector<std::array<gint, 4>> of;
};

const std::array<gint, 4> *neighbours(gint w, gint h)
{
    static Neighbours table;
    // Both sides are compared because 2 x 6 and 3 x 4 boards have equal cell counts but different
    // neighbours.
    if (table.w != w || table.h != h) {
        table.w = w, table.h = h;
        table.of.resize(size_t(w * h));
        for (gint y = 0, c = 0; y < h; y++)
            for (gint x = 0; x < w; x++, c++)
                table.of[size_t(c)] = {y > 0 ? c - w : -1, y + 1 < h ? c + w : -1, x + 1 < w ? c + 1 : -1,
                                       x > 0 ? c - 1 : -1};
    }
    return table.of.data();
}

} // namespace

gint plain_bfs(gint *nodes, gint source, gint target, gint *path, gint w, gint h)
{
    const gint n = w * h;
    const std::array<gint, 4> *const next = neighbours(w, h);
    static std::vector<gint> queue, parent;
    if (queue.size() < size_t(n)) {
        queue.resize(size_t(n));
        parent.resize(size_t(n));
    }
    gint head = 0, tail = 0;
    queue[size_t(tail++)] = source;
    nodes[source] = -1;
    while (head < tail) {
        const gint c = queue[size_t(head++)];
        const gint d = c == source ? 1 : nodes[c] + 1;
        for (gint m : next[c]) {
            if (m < 0 || nodes[m] != 0)
                continue;
            nodes[m] = d;
            parent[size_t(m)] = c;
            if (m == target) {
                path[0] = d + 1;
                gint p = target;
                for (gint i = 1; i <= d; i++, p = parent[size_t(p)])
                    path[i] = p;
                return 1;
            }
            queue[size_t(tail++)] = m;
        }
    }
    // The queue ran dry; a source equal to the target also ends here, as its mark keeps it from
    // being discovered.
    return 0;
}
