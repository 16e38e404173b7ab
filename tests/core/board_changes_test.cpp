// The board's list of changes, which the drawing follows instead of reading
// the whole board: every cell set since a mark, in order, and no list once
// the board was laid anew or too many cells changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "game.h"
#include "menu_standin.h"
#include "path.h"
#include "turn.h"

namespace {

class BoardChangesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        rules_set(9, 9, 7, 3, 5);
        game_init_game(NULL, NULL);
    }

    // The cells set since mark; {-1} when they are not known.
    std::vector<gint> since(guint64 mark)
    {
        const gint *nodes = NULL;
        gint count = -1;
        if (!game_changes_since(mark, &nodes, &count))
            return {-1};
        return std::vector<gint>(nodes, nodes + count);
    }
};

TEST_F(BoardChangesTest, CellsSetSinceAMarkComeInOrder)
{
    const guint64 start = game_changes_mark();
    EXPECT_EQ(since(start), std::vector<gint>{});
    board_set_at_node(10, 3);
    board_set_at_node(10, 3); // no change: not listed
    board_set_at_xy(2, 1, 4);
    const guint64 middle = game_changes_mark();
    board_set_at_node(10, 0);
    board_set_at_node(80, 1);
    board_set_at_node(81, 1); // off the board
    EXPECT_EQ(since(start), (std::vector<gint>{10, 11, 10, 80}));
    EXPECT_EQ(since(middle), (std::vector<gint>{10, 80}));
    EXPECT_EQ(since(game_changes_mark()), std::vector<gint>{});
    // A line removed is a change of each of its cells.
    for (gint x = 0; x < 5; x++)
        board_set_at_xy(x, 4, 2);
    const guint64 before_removal = game_changes_mark();
    EXPECT_EQ(game_destroy_lines(TRUE), 5);
    std::vector<gint> removed = since(before_removal);
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, (std::vector<gint>{36, 37, 38, 39, 40}));
}

TEST_F(BoardChangesTest, ABoardLaidAnewOrChangedTooMuchIsNotListed)
{
    struct Case {
        const char *what;
        std::function<void()> change;
    };
    const std::vector<Case> cases = {
        {"new game", [] { game_init_game(NULL, NULL); }},
        {"undo",
         [] {
             game_save_state_for_undo();
             board_set_at_node(5, 2);
             game_restore_state_from_undo();
         }},
        {"copy put back",
         [] {
             GameCopy *copy = game_copy();
             board_set_at_node(6, 2);
             game_restore_copy(copy);
         }},
        {"more cells than the list keeps",
         [] {
             for (gint i = 0; i < 70; i++)
                 board_set_at_node(i % 81, 1 + i % 5);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        game_init_game(NULL, NULL);
        board_set_at_node(1, 1);
        const guint64 mark = game_changes_mark();
        c.change();
        EXPECT_EQ(since(mark), std::vector<gint>{-1});
        // Marks taken after it are followed again.
        const guint64 after = game_changes_mark();
        board_set_at_node(7, board_get_at_node(7) == 3 ? 4 : 3);
        EXPECT_EQ(since(after), std::vector<gint>{7});
    }
}

// The move's searches take the board's blocking from the search before and
// the cells changed since: whatever changed the board in between (moves,
// cells set, a new game, undo), each answer is that of a search over the
// board as it is.
TEST_F(BoardChangesTest, MoveSearchesGoByTheBoardAsItIsAfterEveryKindOfChange)
{
    std::mt19937 rng(39);
    const gint w = 9, h = 9, cells = w * h;
    gint checked = 0;
    for (gint step = 0; step < 3000; step++) {
        const gint what = gint(rng() % 20);
        if (what == 0) {
            game_init_game(NULL, NULL);
        } else if (what == 1) {
            game_save_state_for_undo();
            board_set_at_node(gint(rng() % cells), 1 + gint(rng() % 7));
            game_restore_state_from_undo();
        } else if (what < 8) {
            board_set_at_node(gint(rng() % cells), rng() % 2 ? 0 : 1 + gint(rng() % 7));
        }
        // A ball and an empty cell, drawn until found.
        gint source = -1, target = -1;
        for (gint tries = 0; tries < 200 && (source < 0 || target < 0); tries++) {
            const gint n = gint(rng() % cells);
            if (board_get_at_node(n) != 0)
                source = source < 0 ? n : source;
            else
                target = target < 0 ? n : target;
        }
        if (source < 0 || target < 0)
            continue;
        std::vector<gint> nodes(static_cast<size_t>(cells)), route(static_cast<size_t>(cells));
        for (gint n = 0; n < cells; n++)
            nodes[size_t(n)] = board_get_at_node(n) > 0 ? -1 : 0;
        nodes[size_t(source)] = 0;
        const gint want = find_path(nodes.data(), source, target, route.data(), w, h);
        ASSERT_EQ(is_reachable(source, target), gboolean(want)) << "step " << step;
        checked++;
        if (want && rng() % 2)
            turn_move_ball(source, target); // asserts a route of its own
    }
    EXPECT_GT(checked, 2000);
}

} // namespace
