#include "gfx_turn.h"

#include <cstdio>
#include <memory>

#include "game.h"
#include "gfx.h"
#include "gfx_xmemory.h"
#include "halloffame.h"
#include "mainmenu.h"
#include "mainwin.h"
#include "resources.h"
#include "theme.h"
#include "turn.h"

namespace {

void game_over(gboolean earns_place)
{
    // The name entry takes the score as it opens: the game is reset behind it.
    if (earns_place)
        input_name_dialog();
    // The next game starts at once; the best score stays.
    new_game();
}

// Shows what a turn or a move changed, and runs the game-over sequence
// when it ended the game.
void show_outcome(const TurnOutcome &t)
{
    // A selected ball a removal took is gone; an emptied board took it even
    // when a later turn's ball stands on its cell.
    if (t.cleared)
        stop_jump();
    else
        gfx_end_selection_if_emptied();
    if (t.placed)
        draw_next_balls();
    mw_show_scores();
    draw_board();
    if (t.game_over)
        game_over(t.earns_place);
}

} // namespace

void new_turn(gint count, gboolean first_time)
{
    const TurnOutcome t = turn_play(count, first_time);
    if (!first_time)
        show_outcome(t);
    else if (t.game_over)
        game_over(t.earns_place);
}

gint destroy_lines(gboolean count_score)
{
    const gint n = turn_destroy_lines(count_score);
    mw_show_scores();
    gfx_end_selection_if_emptied();
    draw_board();
    return n;
}

void new_game()
{
    stop_jump();
    turn_new_game();
    menu_set_sensitive_undo(game_has_undo());
    mw_show_scores();
    draw_next_balls();
    draw_board();
}

void undo_move()
{
    // However this is reached (menu, accelerator), only a move not yet
    // taken back is.
    if (!turn_undo())
        return;
    stop_jump();
    mw_show_scores();
    menu_set_sensitive_undo(game_has_undo());
    draw_board();
    draw_next_balls();
}

void activate_cell(gint x, gint y)
{
    const gint width = rules_get_width(), height = rules_get_height();
    if (x < 0 || y < 0 || x >= width || y >= height)
        return;
    const gint node = y * width + x;
    gfx_end_selection_if_emptied();
    // A selected ball cannot be deselected by clicking it.
    if (gfx_is_jumping() && node == gfx_get_selected_node())
        return;
    if (board_get_at_node(node) > 0) {
        gfx_select_ball(node);
        return;
    }
    if (!gfx_is_jumping() || !is_reachable(gfx_get_selected_node(), node))
        return;
    const gint source = gfx_get_selected_node();
    stop_jump();
    const TurnOutcome t = turn_move(source, node, gfx_show_moved_ball);
    menu_set_sensitive_undo(game_has_undo());
    show_outcome(t);
}

void activate_cursor_cell()
{
    gint x, y;
    gfx_get_cursor(&x, &y);
    activate_cell(x, y);
}

void reinit_board(const gint *balls, const gint *nextballs, gint score, gint oldnext)
{
    stop_jump();
    gfx_fit_cursor_to_board(rules_get_width(), rules_get_height());
    turn_rebuild(balls, nextballs, score);
    mw_show_scores();
    init_board_area(oldnext, nextballs != NULL);
    menu_set_sensitive_undo(game_has_undo());
    // A new game's next colours are known only now; a loaded game's are shown.
    draw_next_balls();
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

gchar *reinit_board_for(const MarlGameRules &rules, const gint *balls, const gint *nextballs, gint score)
{
    if (gchar *refusal = reinit_board_refusal(rules.width, rules.height))
        return refusal;
    // The game as it is, to be put back should the server fail the new
    // board: the rules, the game whole with its undo snapshot, the selection.
    using Ints = std::unique_ptr<gint, GFree>;
    const MarlGameRules before = rules_get_all();
    const Ints board(game_get_board_as_int_arr()), next(game_get_next_as_int_arr());
    const gint before_score = game_get_score();
    GameCopy *game = game_copy();
    const GfxSelection selection = gfx_get_selection();

    gfx_x_change_begin();
    const gint oldnext = rules_get_next();
    rules_set(rules.width, rules.height, rules.colors, rules.next, rules.destroy);
    reinit_board(balls, nextballs, score, oldnext);
    if (gfx_x_change_held()) {
        game_free_copy(game);
        return NULL;
    }

    gchar *of_game = g_strdup_printf("a %d x %d game", rules.width, rules.height);
    gchar *refusal = board_memory_refusal(rules.width * theme_get_width(), rules.height * theme_get_height(), of_game);
    g_free(of_game);
    // The old board is smaller than the one just made and given back. The
    // rebuild makes its pixmap and preview from the board and next colours;
    // the rest of the game (the undo snapshot, the turn's clock) comes back
    // from the copy, and Undo with it.
    gfx_x_change_begin();
    const gint newnext = rules_get_next();
    rules_set(before.width, before.height, before.colors, before.next, before.destroy);
    reinit_board(board.get(), next.get(), before_score, newnext);
    game_restore_copy(game);
    mw_show_scores();
    menu_set_sensitive_undo(game_has_undo());
    gfx_restore_selection(selection);
    if (!gfx_x_change_held())
        fprintf(stderr, "quorb: the X server had no memory for the board put back either\n");
    return refusal;
}
