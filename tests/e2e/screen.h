// What an installed quorb shows on the X server: its windows, screenshots of
// its board and preview, matched against the pictures of a theme directory,
// and the text of the PRIMARY selection.
#pragma once

#include <X11/Xlib.h>
#include <glib.h>
#include <sys/types.h>

#include <string>
#include <vector>

// An RGB picture, 3 bytes a pixel, rows top to bottom.
struct Picture {
    int w = 0;
    int h = 0;
    std::vector<guint8> rgb;
};

// A theme's pictures as they must appear on screen: the cell, and per colour
// (index c - 1) the still ball, each jump image and the preview ball, each
// laid on what lies below it when drawn (cell or window background).
struct ThemePictures {
    Picture cell;
    std::vector<Picture> still;
    std::vector<std::vector<Picture>> jump;
    std::vector<Picture> small;
};

// Reads dir/themerc and its images; the preview balls are laid on background
// (0xRRGGBB). FALSE with a reason in error.
bool load_theme_pictures(const std::string &dir, guint32 background, ThemePictures *out,
                         std::string *error);

// What a board cell shows: colour 0 (empty) or 1..n, and whether the picture
// is one of the jump images; colour -1 when it matches no picture.
struct CellSeen {
    int colour = -1;
    bool jumping = false;
};

// Reads a board of w x h cells from a screenshot of exactly the board area.
std::vector<CellSeen> read_board(const Picture &shot, const ThemePictures &theme, int w, int h);

// Finds a board of w x h cells in shot: the top-left position from which
// every cell shows one of the theme's pictures. FALSE when there is none.
bool locate_board(const Picture &shot, const ThemePictures &theme, int w, int h, int *x, int *y);

// Colours of the preview balls found in shot (left to right), searched in
// the rows above limit_y.
std::vector<int> read_preview(const Picture &shot, const ThemePictures &theme, int limit_y);

// Opens DISPLAY; X errors (windows that vanish under the test) are ignored.
Display *x_open();
// The viewable top-level windows of process pid (inside their frames when a
// window manager runs).
std::vector<Window> x_windows_of(Display *dpy, pid_t pid);
// The first viewable window of exactly width x height below w, depth first;
// None when there is none.
Window x_find_child_sized(Display *dpy, Window w, int width, int height);
// The parent of w; None on failure.
Window x_parent(Display *dpy, Window w);
// The instance name of the window's WM_CLASS ("" when unset).
std::string x_wm_name(Display *dpy, Window w);
// Position of window's top-left pixel on the screen.
void x_screen_origin(Display *dpy, Window w, int *x, int *y);
// Size of the window.
void x_size(Display *dpy, Window w, int *width, int *height);
// The screen's pixels in the given rectangle (clipped to the screen).
Picture x_capture(Display *dpy, int x, int y, int w, int h);
// The text of the PRIMARY selection as UTF-8; FALSE when there is none.
bool x_read_primary(Display *dpy, std::string *text);
