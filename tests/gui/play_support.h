// Fixtures for the play tests: a theme made in memory whose every picture is
// one solid colour (so a pixel tells what a cell shows), the main window, a
// temporary HOME and score file.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "theme.h"

struct Rgb {
    guchar r, g, b;
    bool operator==(const Rgb &) const = default;
};

// Colours of the fixture pictures.
Rgb fixture_cell_rgb();
Rgb fixture_ball_rgb(gint colour, gint phase); // phase 0 still, k >= 1 jump image k
Rgb fixture_small_rgb(gint colour);

// A theme of `colours` balls with cell size cell x cell, ball images of
// ball x ball, and the given jump delays (one per jump image) for every ball.
MarlTheme *make_fixture_theme(gint colours, gint cell, gint ball, const std::vector<gint> &delays,
                              guchar tint = 0);

// HOME and the score file in a temporary directory (made once per process),
// the fixture theme current, the main window shown (made once, kept for the
// whole process), raised over no other top-level window and settled.
void play_environment();
// Waits until the board area is mapped at the size it asks for and every
// pending event (resizes, exposures) has been handled.
void settle_board();
// The temporary directory of play_environment.
const std::string &play_dir();
// Makes the score file hold these lines (none: an empty, readable file);
// remove_score_file makes it unreadable.
void write_score_file(const std::vector<std::string> &lines);
void remove_score_file();

// Pixel at (x, y) of the board pixmap and of the board area's window.
Rgb pixmap_pixel(gint x, gint y);
Rgb window_pixel(gint x, gint y);
// Centre pixel of cell (cx, cy) in the pixmap / the window.
Rgb cell_pixel(gint cx, gint cy);
Rgb window_cell_pixel(gint cx, gint cy);

// Sends a key press or a button press to the board input handler.
void press_key(guint keyval);
void press_button(guint button, gdouble x, gdouble y, GdkEventType type = GDK_BUTTON_PRESS);

// Destroys every top-level window but the main window (menus stay).
void close_dialogs();

// Waits for the preview refresh a Preferences Apply left pending (it would
// draw from whatever theme is current when it fires), then empties the
// preview: it keeps no picture of a theme that is freed afterwards.
void release_preview();

// play_environment, an empty score table, the preview on, no time limit, no
// lock, a best score of 0 and a new classic game with the cursor at the top
// left, shown and settled: where every play test starts.
void start_classic_play();
// Loads a game: rows of '.' (empty) and digits (colours), the next colours,
// the score and the line length; 7 colours.
void load_board(const std::vector<std::string> &rows, const std::vector<gint> &next, gint score = 0,
                gint destroy = 5);

// Leaves no fixture behind for other tests: no jump timer, no pending preview
// refresh, no dialogs, no current theme, the classic rules. The main window
// stays.
void leave_play_environment();

// The shipped themes of the source tree, installed for the Preferences
// window in the per-user theme directory of play_environment.
void install_shipped_themes();
// Opens the Preferences window, selects the theme and presses button ("OK",
// or "Apply" and then "Cancel"); the window is closed afterwards. With
// listed, the theme the list shows selected once the button has done its
// work ("" when the window is gone).
void choose_theme_in_preferences(const char *theme, const char *button, std::string *listed = nullptr);
