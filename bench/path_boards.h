// The boards the path search is measured on, and the plain breadth-first
// search it is measured against.
#pragma once

#include <glib.h>

#include <vector>

enum class PathBoard {
    Empty, // nothing in the way
    Half,  // half of the cells blocked at random
    Maze,  // a corridor winding through every row: the longest route there is
};

// A square board of side cells for find_path (0 free, -1 blocked) and the
// target of its search from node 0: the far corner, or the corridor's end.
void path_board(gint side, PathBoard kind, std::vector<gint> &nodes, gint *target);

// The yardstick: a plain breadth-first search over the flat array, with
// find_path's arguments: it leaves the distances in nodes, writes a shortest
// route from each cell's parent and stops as soon as it discovers the
// target. Each cell's four neighbours come from a table made once for the
// board's size (-1 past an edge), so the search itself does no division.
gint plain_bfs(gint *nodes, gint source, gint target, gint *path, gint w, gint h);
// The same search as one would write it first, taking each cell's column
// from a division: the yardstick the figures were measured against until
// January 2027, kept so that old and new figures can be compared.
gint plain_bfs_dividing(gint *nodes, gint source, gint target, gint *path, gint w, gint h);
