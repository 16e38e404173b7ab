// path: the shortest orthogonal route between two cells through free cells
// (wave search), the searches a move makes over the game's board with the
// last one kept, and conversions between node numbers and columns/rows.
#pragma once

#include <glib.h>

// Searches nodes (0 free, -1 blocked; overwritten with wave numbers) for a
// route from source to target. Returns 1 and fills path (at least w*h
// entries: length, target, intermediate cells from the target side), or 0.
gint find_path(gint *nodes, gint source, gint target, gint *path,
               gint number_of_x_cells, gint number_of_y_cells);
// Whether nodes (0 free, -1 blocked; the cells reached are overwritten
// with -1) joins source to target; returns 1 and fills path as find_path
// does, with a route that need not be a shortest one, or 0. It leans towards
// the target, so on an open board it looks at few cells more than the route.
gint find_some_path(gint *nodes, gint source, gint target, gint *path,
                    gint number_of_x_cells, gint number_of_y_cells);

// --- Searches over a board of cell values (0 empty, above 0 a ball) ---
// board holds width x height cells in node order (NULL: all empty); source
// and target count as free. The search is kept for the move that follows.
// Whether a route joins source to target: TRUE or FALSE, as find_path would
// tell; the route found need not be a shortest one.
gboolean path_board_reachable(const gint *board, gint width, gint height, gint source, gint target);
// What find_path returns for source to target on the board as it is now (1
// or 0), for the move about to change it: a route the kept search found
// that is still free answers without a search. Forgets the kept search.
gint path_board_route(const gint *board, gint width, gint height, gint source, gint target);

// The next search over board (width x height) may take the blocking of its
// cells from the search before over the same board, but for the cells in
// nodes (count of them), the only ones that changed since. Without it, after
// it with a NULL board (the changes not known), or for another board, a
// search reads the whole board.
void path_board_changed(const gint *board, gint width, gint height, const gint *nodes, gint count);

void find_x_y_of_the_node(gint *x, gint *y, gint node, gint number_of_x_cells);
gint find_node_of_x_y(gint x, gint y, gint number_of_x_cells);
