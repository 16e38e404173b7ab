// The main window with a first game as start-up makes it, for the
// benchmarks that measure it: a theme straight from the source tree, a score
// file of its own, no time limit, the classic rules.
#pragma once

#include "tempdir.h"

// Loads the theme of the source tree's data/themes/theme, gives the scores
// an empty file in dir and starts the first game. FALSE, said on standard
// error, when the theme does not load or dir was not made.
bool bench_first_game(const char *theme, const TempDir &dir);
