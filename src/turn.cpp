#include "turn.h"

#include <cstdlib>

#include "game.h"
#include "path.h"
#include "prefs.h"
#include "scores.h"

namespace {

gint random_colour() { return 1 + turn_random_below(rules_get_colors()); }

// An impossible move is a programming error: it stops the program. The
// message names the move the drawing side asked for.
[[noreturn]] void no_route(gint source, gint target)
{
    g_error("move_ball: no free route from node %d to node %d", source, target);
}

// The point in the board's changes up to which the path searches know the
// board, so that they read only the cells changed since.
struct Searched {
    bool marked = false;
    guint64 mark = 0;
};
Searched searched;

// Tells the path searches which cells changed since the last search, when
// the board's list of changes knows; then marks the board as searched now.
const gint *board_for_search(gint width, gint height)
{
    const gint *board = game_board_cells();
    const gint *since = NULL;
    gint count = 0;
    if (board && searched.marked && game_changes_since(searched.mark, &since, &count))
        path_board_changed(board, width, height, since, count);
    else
        path_board_changed(NULL, width, height, NULL, 0); // not known: the board is read whole
    searched.mark = game_changes_mark();
    searched.marked = true;
    return board;
}

} // namespace

gint turn_random_below(gint n)
{
    // In 64 bits, so that n * rand() cannot wrap.
    const gint64 r = gint64(n) * gint64(rand());
    const gint v = gint(r >> 31);
    return v < n ? v : n - 1;
}

TurnOutcome turn_play(gint count, gboolean first_time)
{
    TurnOutcome out = {};
    const gint cells = rules_get_width() * rules_get_height();
    for (;;) {
        timer_start();
        const gint next = rules_get_next();
        if (next > count)
            count = next;
        const gint free_cells = game_count_free_cells();
        // The board is never filled: the game ends while a cell would be left.
        if (count >= free_cells) {
            out.game_over = TRUE;
            out.earns_place = turn_score_earns_place(game_get_score());
            return out;
        }
        // The draws come in this order: the cell (again while it is taken),
        // with first_time the ball's colour, then the new next colour.
        gint filled = 0;
        for (gint i = 0; i < count; i++) {
            gint node;
            do
                node = turn_random_below(cells);
            while (board_get_at_node(node) != 0);
            const gint colour = first_time ? random_colour() : next_get(i);
            board_set_at_node(node, colour);
            filled += colour != 0; // a next colour of 0 (a loaded game) leaves the cell free
            if (i < next)
                next_set(i, random_colour());
        }
        gint removed = 0;
        if (!first_time) {
            out.placed = TRUE;
            removed = turn_destroy_lines(FALSE);
        }
        // Only the cells filled above and those a removal freed have changed.
        if (free_cells - filled + removed != cells)
            return out;
        out.cleared = TRUE;
    }
}

gint turn_destroy_lines(gboolean count_score)
{
    const gint n = game_destroy_lines(count_score);
    // A score near the limit (a loaded game) stays at the limit.
    if (count_score && n > 0)
        turn_set_score(gint(MIN(gint64(game_get_score()) + turn_removal_points(n), gint64(G_MAXINT32))));
    return n;
}

gint turn_removal_points(gint removed)
{
    return game_removal_score(removed, rules_get_destroy(), pref_get_show_hints());
}

void turn_set_score(gint score)
{
    game_set_score(score);
    if (game_get_hi_score() < score)
        game_set_hi_score(score);
}

gboolean turn_earns_place(gint score, gint tenth) { return score > tenth; }

gboolean turn_score_earns_place(gint score)
{
    MarlScore table[MARL_SCORE_SLOTS] = {};
    if (!read_score(table, NULL, NULL))
        return TRUE;
    return turn_earns_place(score, table[MARL_SCORE_SLOTS - 1].score);
}

gboolean is_reachable(gint source, gint target)
{
    const gint width = rules_get_width(), height = rules_get_height();
    const gint cells = width * height;
    if (source < 0 || target < 0 || source >= cells || target >= cells)
        return FALSE;
    return path_board_reachable(board_for_search(width, height), width, height, source, target);
}

void turn_move_ball(gint source, gint target)
{
    const gint width = rules_get_width(), height = rules_get_height();
    const gint cells = width * height;
    // The target must be empty, so the search is the one is_reachable makes.
    if (source < 0 || source >= cells || target < 0 || target >= cells || board_get_at_node(target) != 0)
        no_route(source, target);
    if (path_board_route(board_for_search(width, height), width, height, source, target) != 1)
        no_route(source, target);
    const gint c = board_get_at_node(source);
    board_set_at_node(source, 0);
    board_set_at_node(target, c);
}

TurnOutcome turn_move(gint source, gint target, void (*moved_shown)(gint source, gint target))
{
    game_save_state_for_undo();
    turn_move_ball(source, target);
    if (moved_shown)
        moved_shown(source, target);
    const gint removed = turn_destroy_lines(TRUE);
    TurnOutcome out = removed ? TurnOutcome{} : turn_play(rules_get_next(), FALSE);
    out.removed = removed;
    timer_start();
    return out;
}

gboolean turn_undo()
{
    // One step, once: before any move and after an undo there is nothing.
    if (!game_has_undo())
        return FALSE;
    game_restore_state_from_undo();
    game_forget_undo();
    return TRUE;
}

void turn_new_game()
{
    game_init_game(NULL, NULL);
    // The rules keep destroy and next below the cells, so the first turn of
    // an empty board always finds room.
    turn_play(rules_get_destroy(), TRUE);
}

void turn_rebuild(const gint *balls, const gint *nextballs, gint score)
{
    const MarlGameRules r = rules_fit_board(rules_get_all());
    rules_set(r.width, r.height, r.colors, r.next, r.destroy);
    game_init_game(balls, nextballs);
    MarlScore table[MARL_SCORE_SLOTS] = {};
    read_score(table, NULL, NULL); // an unread file leaves the table empty
    game_set_hi_score(table[0].score);
    turn_set_score(score); // the greater of the two
    if (!balls)
        turn_new_game();
}
