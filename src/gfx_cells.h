// gfx_cells: the pictures of the cells the theme can show (the empty cell,
// each ball at rest and at each jump image on it), held by the X server as
// pixmaps of one cell each, so that drawing a cell is one copy on the server
// instead of uploading its images from here.
//
// The pixmaps are asked for with the board pixmap (init_board_area), where
// a refusal of the X server's is handled, and given back with the theme.
#pragma once

#include <gtk/gtk.h>

#include "theme.h"

// Makes the pixmaps of theme's pictures, like drawable, after freeing those
// there were. FALSE, with none made, when theme's pictures cannot be drawn
// that way (an empty cell that is not opaque, or none) or the X server
// refused them; the refusal then counts as one of the change under way
// (gfx_x_note_refusal). Their contents are drawn at their first use.
bool gfx_cells_make(GdkDrawable *drawable, const MarlTheme *theme);
void gfx_cells_free();
// The theme is being freed: its pictures go with it (theme_free calls it).
void gfx_cells_theme_gone(const MarlTheme *theme);
// Copies the picture of colour at phase (as draw_cell takes them) in theme
// to dst at (x, y), the top left corner of a cell. FALSE when there is no
// such picture (none made for theme, or one whose ball image reaches beyond
// its cell, so that it depends on the neighbours): the caller draws the
// cell from the images.
bool gfx_cells_copy(GdkDrawable *dst, GdkGC *gc, const MarlTheme *theme, gint colour, gint phase, gint x, gint y);
