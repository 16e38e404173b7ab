// path: the shortest orthogonal route between two cells through free cells
// (wave search), and conversions between node numbers and columns/rows.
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
void find_x_y_of_the_node(gint *x, gint *y, gint node, gint number_of_x_cells);
gint find_node_of_x_y(gint x, gint y, gint number_of_x_cells);
