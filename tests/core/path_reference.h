// The path search as it was first written (one wave per call, the route
// rebuilt from each cell's place in the discovery order), kept as the
// reference that find_path must agree with in everything it leaves behind.
#pragma once

#include <glib.h>

gint reference_find_path(gint *nodes, gint source, gint target, gint *path, gint number_of_x_cells,
                         gint number_of_y_cells);
