#include "gfx_turn.h"

#include <cstdlib>

#include "game.h"
#include "gfx.h"
#include "halloffame.h"
#include "mainmenu.h"
#include "mainwin.h"
#include "prefs.h"
#include "scores.h"
#include "theme.h"

namespace {

// A random integer in 0..n-1: n * rand() / 2^31, in 64 bits so it cannot wrap.
gint random_below(gint n)
{
    // With n = 81 and rand() = 2^30, the shift by 31 gives 40.
    const gint64 r = gint64(n) * gint64(rand());
    const gint v = gint(r >> 31);
    return v < n ? v : n - 1;
}

gint random_colour() { return 1 + random_below(rules_get_colors()); }

void game_over()
{
    MarlScore table[MARL_SCORE_SLOTS] = {};
    // A score that only equals the last slot's does not qualify.
    if (!read_score(table, NULL, NULL) || game_get_score() > table[MARL_SCORE_SLOTS - 1].score)
        input_name_dialog();
    // The next game starts at once; the best score stays.
    new_game();
}

} // namespace

void new_turn(gint count, gboolean first_time)
{
    const gint cells = rules_get_width() * rules_get_height();
    // Repeats only when the board ends up empty: of 81 cells with 78 free, filling 3 and removing
    // 6 leaves 81 free, so another turn is dealt.
    for (;;) {
        timer_start();
        const gint next = rules_get_next();
        if (next > count)
            count = next;
        const gint free_cells = game_count_free_cells();
        // Equality already ends the game: 3 balls need at least 4 free cells, so the random search
        // below can find a place for each ball.
        if (count >= free_cells) {
            game_over();
            return;
        }
        gint filled = 0;
        for (gint i = 0; i < count; i++) {
            gint node;
            do
                node = random_below(cells);
            while (board_get_at_node(node) != 0);
            const gint colour = first_time ? random_colour() : next_get(i);
            board_set_at_node(node, colour);
            filled += colour != 0; // a next colour of 0 (a loaded game) leaves the cell free
            // Slot i gets its new colour only after the old one was placed.
            if (i < next)
                next_set(i, random_colour());
        }
        gint removed = 0;
        if (!first_time) {
            draw_next_balls();
            removed = destroy_lines(FALSE);
        }
        // Only the cells filled above and those a removal freed have changed.
        if (free_cells - filled + removed != cells)
            return;
    }
}

gint destroy_lines(gboolean count_score)
{
    const gint n = game_destroy_lines(count_score);
    if (count_score && n > 0) {
        const gint points = game_removal_score(n, rules_get_destroy(), pref_get_show_hints());
        // A score near the limit (a loaded game) stays at the limit.
        mw_set_user_score(gint(MIN(gint64(game_get_score()) + points, gint64(G_MAXINT32))));
    }
    gfx_end_selection_if_emptied();
    draw_board();
    return n;
}

void new_game()
{
    stop_jump();
    game_init_game(NULL, NULL);
    menu_set_sensitive_undo(FALSE);
    // A first turn draws nothing itself, hence the two draw calls below.
    new_turn(rules_get_destroy(), TRUE);
    mw_set_user_score(0);
    draw_next_balls();
    draw_board();
}

void undo_move()
{
    // One step, once: before any move and after Undo was used there is
    // nothing to take back, however this is reached (menu, accelerator).
    if (!game_has_undo())
        return;
    game_restore_state_from_undo();
    // Dropping the saved state makes a second call return at the check above.
    game_forget_undo();
    stop_jump();
    mw_set_hi_score(game_get_hi_score());
    mw_set_user_score(game_get_score());
    menu_set_sensitive_undo(FALSE);
    draw_board();
    draw_next_balls();
}

void reinit_board(const gint *balls, const gint *nextballs, gint score, gint oldnext)
{
    const gint width = rules_get_width(), height = rules_get_height();
    const gint most = rules_get_most_for_board(width, height);
    stop_jump();
    gfx_fit_cursor_to_board(width, height);
    // Both limits must hold before new_game deals, since it takes its ball count from them.
    if (rules_get_destroy() > most)
        rules_set_destroy(most);
    if (rules_get_next() > most)
        rules_set_next(most);
    game_init_game(balls, nextballs);
    MarlScore table[MARL_SCORE_SLOTS] = {};
    read_score(table, NULL, NULL);
    // A loaded score of 120 over a table best of 90 shows 120 as the best.
    mw_set_hi_score(MAX(score, table[0].score));
    mw_set_user_score(score);
    init_board_area(oldnext, nextballs != NULL);
    if (balls) {
        menu_set_sensitive_undo(FALSE);
        draw_next_balls();
    } else {
        new_game();
    }
}

gchar *reinit_board_refusal(gint width, gint height)
{
    if (width == rules_get_width() && height == rules_get_height())
        return NULL;
    gchar *game = g_strdup_printf("a %d x %d game", width, height);
    gchar *refusal = board_pixmap_refusal(width * theme_get_width(), height * theme_get_height(), game);
    g_free(game);
    return refusal;
}
