// The board's list of changes, which the drawing follows instead of reading
// the whole board: every cell set since a mark, in order, and no list once
// the board was laid anew or too many cells changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "game.h"
#include "menu_standin.h"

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

} // namespace
