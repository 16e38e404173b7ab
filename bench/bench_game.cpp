/*
 * Puts the global state a game reads in place first, theme, score file, time limit and rules, and
 * starts the game last, so a false return means no game was started.
 */
#include "bench_game.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <string>

#include "game.h"
#include "mainwin.h"
#include "mainwin_play.h"
#include "scores.h"
#include "theme.h"

bool bench_first_game(const char *theme, const TempDir &dir)
{
    const std::string theme_dir = std::string(QUORB_SOURCE_DIR "/data/themes/") + theme + "/";
    current_theme = theme_load_from_dir(theme_dir.c_str());
    if (!current_theme) {
        fprintf(stderr, "cannot load %s\n", theme_dir.c_str());
        return false;
    }
    // By now current_theme is set, so a false return from here leaves the theme loaded.
    if (!dir.ok()) {
        fprintf(stderr, "no temporary directory for the score file\n");
        return false;
    }
    const std::string score_file = dir.file("scores");
    g_file_set_contents(score_file.c_str(), "", 0, NULL);
    scores_set_file(score_file.c_str());
    timer_set_limit(-1);
    // As start-up does it.
    rules_set(9, 9, 7, 3, 5);
    mw_start_first_game(0);
    return true;
}
