/*
 * Exercises the game state behind game.h: rules and their string forms, board cells, next colours,
 * scores, undo, copies, the turn clock and line removal. That state lives outside the test objects
 * and outlasts a test, so the fixture puts rules, scores, clock and board back to known values
 * before a test starts. Boards are written and compared as rows of text through load and dump,
 * while tables of cases hold inputs beside expected results. The last two tests play random boards
 * from fixed seeds and compare the removal with reference_removal, a slow and direct statement of
 * the same rule.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "game.h"
#include "menu_standin.h"
#include "resources.h"

namespace {

// Turns a C string result into one that EXPECT_EQ compares by content, with NULL shown as "(null)"
// so that a table can expect it like any other text.
std::string str_or_null(gchar *s)
{
    // Takes s over at once; the returned std::string is built while owned still exists, so the
    // text is copied before s is released.
    GStr owned(s);
    return s ? std::string(s) : std::string("(null)");
}

// Common ground for the tests: a 9 x 9 board with 7 colours, 3 next balls and lines of 5, which
// the expected numbers below rely on (81 cells, next indexes 0 to 2).
class GameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The rules come before game_init_game, because the new board is laid out for the rules in
        // force at that moment.
        rules_set(9, 9, 7, 3, 5);
        game_set_hi_score(0);
        // A limit of -1 and a start of -1 both mean a clock that is not running, so a test that
        // wants one has to set it up itself.
        timer_set_limit(-1);
        timer_set_start_time(-1);
        game_init_game(NULL, NULL);
    }

    // Lays out rows of a board; '.' is empty, digits are colours.
    void load(const std::vector<std::string> &rows)
    {
        // The size is read from the text: the first row gives the width, so the rows should be
        // equally long. Nine colours let any digit from 1 to 9 stand for a ball. The line length
        // is carried over from the rules in force, so a test that needs another one must set it
        // before calling load.
        rules_set(gint(rows[0].size()), gint(rows.size()), 9, 3, rules_get_destroy());
        game_init_game(NULL, NULL);
        for (size_t y = 0; y < rows.size(); y++)
            for (size_t x = 0; x < rows[y].size(); x++)
                board_set_at_xy(gint(x), gint(y), rows[y][x] == '.' ? 0 : rows[y][x] - '0');
    }

    // The inverse of load: rows of the board under the current rules, so a board that did not
    // change compares equal to the text it was loaded from. One character per cell works for
    // colours up to 9.
    std::vector<std::string> dump()
    {
        std::vector<std::string> rows;
        for (gint y = 0; y < rules_get_height(); y++) {
            std::string row;
            for (gint x = 0; x < rules_get_width(); x++) {
                gint c = board_get_at_xy(x, y);
                row += c ? char('0' + c) : '.';
            }
            rows.push_back(row);
        }
        return rows;
    }
};

// The string form is five fields of two digits in the order width, height, colours, next, destroy:
// 12 x 10 with 7, 3 and 5 gives "1210070305".
TEST_F(GameTest, RulesStringsOfValidAndInvalidSets)
{
    struct Case { MarlGameRules r; const char *str; };
    // The refused sets each break one field and keep the others valid, so a failure points at a
    // single bound: 3 is under the least width of 4, 100 needs three digits, 2 colours, 1 next
    // ball and lines of 2 are each one too low.
    const Case cases[] = {
        {{9, 9, 7, 3, 5}, "0909070305"},
        {{4, 4, 3, 2, 3}, "0404030203"},
        {{99, 99, 99, 99, 99}, "9999999999"},
        {{12, 10, 7, 3, 5}, "1210070305"},
        {{3, 9, 7, 3, 5}, "(null)"},
        {{100, 9, 7, 3, 5}, "(null)"},
        {{9, 100, 7, 3, 5}, "(null)"},
        {{9, 9, 100, 3, 5}, "(null)"},
        {{9, 9, 7, 100, 5}, "(null)"},
        {{9, 9, 7, 3, 100}, "(null)"},
        {{9, 9, 2, 3, 5}, "(null)"},
        {{9, 9, 7, 1, 5}, "(null)"},
        {{9, 9, 7, 3, 2}, "(null)"},
        {{-9, 9, 7, 3, 5}, "(null)"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(str_or_null(_rules_to_str(c.r)), c.str) << c.str;
        // Ties the two functions together: a set has a string exactly when the check accepts it,
        // so the expected answer is taken from the string column.
        EXPECT_EQ(_rules_check_rules(c.r), std::string(c.str) != "(null)") << c.str;
    }
    EXPECT_EQ(str_or_null(rules_get_classic_as_str()), "0909070305");
    EXPECT_EQ(rules_get_str_len(), 10);
}

// rules_limit moves values into range instead of refusing them; whatever comes out must pass
// _rules_check_rules.
TEST_F(GameTest, RulesLimits)
{
    struct Case { const char *what; MarlGameRules in; gint theme_colors; MarlGameRules out; };
    // On a 4 x 4 board next and destroy may be at most 16 - 1 = 15, so 20 and 99 both become 15.
    // Order matters for the 2 x 4 case: the width is raised to 4 first, and the bound is then
    // again 15; taken from the original 8 cells it would have been 7. A theme_colors of 0 stands
    // for no theme and leaves just the fixed bound of 99.
    const Case cases[] = {
        {"classic rules stay", {9, 9, 7, 3, 5}, 7, {9, 9, 7, 3, 5}},
        {"everything below its range", {0, -3, 2, 1, 2}, 0, {4, 4, 3, 2, 3}},
        {"everything above its range", {100, 500, 150, 120, 200}, 0, {99, 99, 99, 99, 99}},
        {"the largest set stays", {99, 99, 99, 99, 99}, 0, {99, 99, 99, 99, 99}},
        {"colours at most the theme's", {9, 9, 12, 3, 5}, 10, {9, 9, 10, 3, 5}},
        {"a theme of more than 99 colours", {9, 9, 120, 3, 5}, 120, {9, 9, 99, 3, 5}},
        {"no theme: only the fixed bound", {9, 9, 12, 3, 5}, 0, {9, 9, 12, 3, 5}},
        {"next and destroy at most the cells less one", {4, 4, 7, 20, 99}, 0, {4, 4, 7, 15, 15}},
        {"the board is limited first", {2, 4, 7, 99, 19}, 0, {4, 4, 7, 15, 15}},
        {"just within the board", {5, 4, 7, 19, 19}, 0, {5, 4, 7, 19, 19}},
    };
    for (const Case &c : cases) {
        const MarlGameRules r = rules_limit(c.in, c.theme_colors);
        EXPECT_EQ(r.width, c.out.width) << c.what;
        EXPECT_EQ(r.height, c.out.height) << c.what;
        EXPECT_EQ(r.colors, c.out.colors) << c.what;
        EXPECT_EQ(r.next, c.out.next) << c.what;
        EXPECT_EQ(r.destroy, c.out.destroy) << c.what;
        EXPECT_TRUE(_rules_check_rules(r)) << c.what;
    }
    // The bounds are the ones the rules strings accept, and no wider.
    for (const MarlGameRules b : {rules_get_lowest(), rules_get_highest()})
        EXPECT_TRUE(_rules_check_rules(b));
    // One step outside either end must be refused, which shows that the bounds reported are the
    // tightest ones the check uses.
    const MarlGameRules lo = rules_get_lowest(), hi = rules_get_highest();
    EXPECT_FALSE(_rules_check_rules({lo.width - 1, lo.height, lo.colors, lo.next, lo.destroy}));
    EXPECT_FALSE(_rules_check_rules({hi.width, hi.height, hi.colors, hi.next, hi.destroy + 1}));
    // 4 * 5 cells less one.
    EXPECT_EQ(rules_get_most_for_board(4, 5), 19);
}

TEST_F(GameTest, RulesStringChecks)
{
    struct Case { const char *text; gboolean valid; };
    // Length and characters count as well as values. "+9+9070305" splits into "+9", "+9", "07",
    // "03", "05" and passes, while blanks, tabs and line ends are refused even where a lenient
    // number reader would skip them. "0303030305" is well formed but its width of 3 is out of
    // range.
    const Case cases[] = {
        {"0909070305", TRUE},   {"0404030203", TRUE},  {"9999999999", TRUE},
        {"+9+9070305", TRUE},   // a sign counts toward the two characters
        {"0303030305", FALSE},  {"0909070105", FALSE}, {"0909070302", FALSE},
        {"090907030", FALSE},   {"09090703055", FALSE}, {"", FALSE},
        {"09 9070305", FALSE},  {"09\t9070305", FALSE}, {"0909070305\n", FALSE},
        {"090907030\r", FALSE}, {"0909070\n05", FALSE}, {"-909070305", FALSE},
        {"09090703x5", FALSE},  {"abcdefghij", FALSE},
    };
    for (const Case &c : cases)
        EXPECT_EQ(rules_check_str(c.text), c.valid) << '"' << c.text << '"';
    EXPECT_FALSE(rules_check_str(NULL));
}

TEST_F(GameTest, RulesFromStringWritesOnlyOnSuccess)
{
    // Starting values that no valid field can have, so an output left unwritten cannot pass for a
    // parsed one.
    gint w = -5, h = -5, c = -5, n = -5, d = -5;
    EXPECT_TRUE(rules_get_from_str("1210070405", &w, &h, &c, &n, &d));
    EXPECT_EQ((std::vector<gint>{w, h, c, n, d}), (std::vector<gint>{12, 10, 7, 4, 5}));
    EXPECT_EQ(rules_get_width(), 9) << "the rules in force must not change";

    // The bad strings fail at different places. In "0909070105" the first three fields are good
    // and the fourth is not, so an implementation that stored fields while reading would be caught
    // here.
    for (const char *bad : {"0303030305", "0909070105", "090907030", "09 9070305"}) {
        // Five different values, so that outputs swapped or partly written would show too.
        gint bw = -5, bh = -6, bc = -7, bn = -8, bd = -9;
        EXPECT_FALSE(rules_get_from_str(bad, &bw, &bh, &bc, &bn, &bd)) << bad;
        EXPECT_EQ((std::vector<gint>{bw, bh, bc, bn, bd}), (std::vector<gint>{-5, -6, -7, -8, -9}))
            << bad;
    }
}

TEST_F(GameTest, OlderFiveFieldForm)
{
    struct Case { const char *w, *h, *c, *n, *d, *str; };
    // These fields are read more leniently than the ten-character string: leading blanks, a plus
    // sign and trailing text are accepted, so "5 more" counts as 5. The range still applies to the
    // number read, and 99999999999, which does not fit 32 bits, must come out as NULL and not as
    // some wrapped value.
    const Case cases[] = {
        {"9", "9", "7", "3", "5", "0909070305"},
        {"12", "10", "7", "3", "5", "1210070305"},
        {"9x", " 9", "+7", "3\t", "5 more", "0909070305"},
        {"", "9", "7", "3", "5", "(null)"},
        {"9", "9", "7", "3", "", "(null)"},
        {"100", "9", "7", "3", "5", "(null)"},
        {"9", "9", "0", "3", "5", "(null)"},
        {"x", "9", "7", "3", "5", "(null)"},
        {"99999999999", "9", "7", "3", "5", "(null)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(str_or_null(rules_conv_3_0_to_str(c.w, c.h, c.c, c.n, c.d)), c.str)
            << c.w << "," << c.h << "," << c.c << "," << c.n << "," << c.d;
}

TEST_F(GameTest, CurrentRulesString)
{
    rules_set(10, 12, 7, 3, 5);
    EXPECT_TRUE(rules_is_current_str("1012070305"));
    EXPECT_FALSE(rules_is_current_str("0909070305"));
    EXPECT_FALSE(rules_is_current_str(NULL));
    EXPECT_EQ(str_or_null(rules_get_classic_as_str()), "0909070305");
    EXPECT_EQ(rules_get_classic_width(), 9);

    // A width of 200 has no two-digit form, so the current rules have no string at all.
    rules_set_width(200); // setters do not check
    EXPECT_EQ(rules_get_width(), 200);
    EXPECT_EQ(str_or_null(rules_get_as_str()), "(null)");
    // With no string for the current rules nothing can match: neither a text that cuts 200 down to
    // 20 nor the string that was current before the width changed.
    EXPECT_FALSE(rules_is_current_str("2012070305"));
    EXPECT_FALSE(rules_is_current_str("1012070305"));
}

TEST_F(GameTest, FreshGameIsEmpty)
{
    // Both scores are set to non-zero values first, to tell them apart afterwards: a new game
    // clears the score and leaves the best score at 77.
    game_set_hi_score(77);
    game_set_score(12);
    game_init_game(NULL, NULL);
    EXPECT_EQ(game_count_free_cells(), 81);
    for (gint i = 0; i < 3; i++)
        EXPECT_EQ(next_get(i), 0);
    EXPECT_EQ(game_get_score(), 0);
    EXPECT_EQ(game_get_hi_score(), 77);
    game_restore_state_from_undo(); // no snapshot: nothing happens
    EXPECT_EQ(game_count_free_cells(), 81);
    EXPECT_EQ(game_get_score(), 0);
    EXPECT_EQ(game_get_hi_score(), 77);
}

TEST_F(GameTest, OutOfRangeAccessIsAbsorbed)
{
    // Fills the board with colours 1 to 7, so that a stray read gives something other than 0 and a
    // stray write of 6 disturbs the pattern checked below.
    for (gint n = 0; n < 81; n++)
        board_set_at_node(n, 1 + n % 7);
    for (gint i = 0; i < 3; i++)
        next_set(i, 4);
    struct XY { gint x, y; };
    // The coordinates must be checked per axis, not just as a node: (9, 0) would work out as node
    // 0 * 9 + 9 = 9, a real cell at the start of the second row.
    for (XY p : {XY{9, 0}, XY{0, 9}, XY{-1, 0}, XY{0, -1}, XY{9, 9}}) {
        EXPECT_EQ(board_get_at_xy(p.x, p.y), 0) << p.x << "," << p.y;
        board_set_at_xy(p.x, p.y, 6);
    }
    // 81 is the first node past the board, since nodes run from 0 to 80.
    for (gint node : {81, -1, 1000}) {
        EXPECT_EQ(board_get_at_node(node), 0) << node;
        board_set_at_node(node, 6);
    }
    for (gint num : {3, -1}) {
        EXPECT_EQ(next_get(num), 0) << num;
        next_set(num, 6);
    }
    // Nothing in range was touched by the ignored writes.
    for (gint n = 0; n < 81; n++)
        EXPECT_EQ(board_get_at_node(n), 1 + n % 7) << n;
    for (gint i = 0; i < 3; i++)
        EXPECT_EQ(next_get(i), 4);
    // Nodes count row by row, y * width + x: (8, 8) is 8 * 9 + 8 = 80 and (2, 1) is 1 * 9 + 2 =
    // 11.
    EXPECT_EQ(board_get_at_xy(8, 8), board_get_at_node(80));
    EXPECT_EQ(board_get_at_xy(2, 1), board_get_at_node(11));

    // Rules larger than the board in memory (changed, no new game yet):
    // the cells and colours beyond it read as empty and take no writes.
    ASSERT_NE(game_board_cells(), nullptr);
    const gint free_before = game_count_free_cells();
    // The rules now speak of 144 cells and 4 next balls while memory still holds 81 and 3. Code
    // that bounds an index by the rules alone would run past the old arrays.
    rules_set(12, 12, 7, 4, 5);
    EXPECT_EQ(game_board_cells(), nullptr) << "the cells of another board";
    // From the first node past the old board to the last one the new rules allow, 12 * 12 - 1 =
    // 143.
    for (gint node : {81, 100, 143}) {
        EXPECT_EQ(board_get_at_node(node), 0) << node;
        board_set_at_node(node, 6);
    }
    EXPECT_EQ(board_get_at_xy(11, 11), 0);
    EXPECT_EQ(next_get(3), 0);
    next_set(3, 6);
    EXPECT_EQ(game_count_free_cells(), free_before);
    // The copy is sized for the rules in force, so index 143 exists in it and reads as empty; the
    // caller frees it.
    gint *cells = game_get_board_as_int_arr();
    EXPECT_EQ(cells[143], 0);
    g_free(cells);
}

TEST_F(GameTest, UndoRestoresBoardNextAndScores)
{
    // The saved state has a ball, a next colour and two scores that differ from those of a fresh
    // game, so a restore that merely cleared things would fail.
    board_set_at_xy(1, 1, 3);
    next_set(0, 2);
    game_set_score(10);
    game_set_hi_score(20);
    game_save_state_for_undo();

    board_set_at_xy(1, 1, 0);
    board_set_at_xy(2, 2, 5);
    board_set_at_xy(2, 2, 1); // a cell changed twice goes back to its first value
    board_set_at_xy(8, 8, 6);
    next_set(0, 7);
    game_set_score(31);
    game_set_hi_score(31);

    // A restore leaves the snapshot in place, so the second round must reach the same state again
    // after the change made at the end of the first.
    for (int round = 0; round < 2; round++) {
        game_restore_state_from_undo();
        EXPECT_EQ(board_get_at_xy(1, 1), 3);
        EXPECT_EQ(board_get_at_xy(2, 2), 0);
        EXPECT_EQ(board_get_at_xy(8, 8), 0);
        EXPECT_EQ(next_get(0), 2);
        EXPECT_EQ(game_get_score(), 10);
        EXPECT_EQ(game_get_hi_score(), 20);
        board_set_at_xy(2, 2, 4); // changes after a restore are undone again
    }
}

// A change that replaced the game and did not take puts the copy back: the
// game as it was, with the undo snapshot of its last move and the turn's
// clock; the board is line-checked as the new one it is.
TEST_F(GameTest, GameCopyPutsBackTheGameWithItsUndo)
{
    // One ball short of a line: the gap at (2, 0) is filled with a 2 for the move, and later with
    // a 1 to complete five.
    load({"11.11....", "2........"});
    const auto before_move = dump();
    game_save_state_for_undo();
    board_set_at_xy(0, 1, 0);
    board_set_at_xy(2, 0, 2);
    next_set(0, 4);
    game_set_score(12);
    game_set_hi_score(40);
    // A start 30 seconds back can be told from the fresh start that timer_start makes further
    // down.
    timer_set_start_time(time(NULL) - 30);
    const auto after_move = dump();
    const gint free_cells = game_count_free_cells();
    GameCopy *copy = game_copy();

    // Another game on a board of another size, line-checked once.
    const MarlGameRules rules = rules_get_all();
    // Play on a board of another size overwrites cells, undo, clock and whatever the line check
    // remembers, so the copy cannot lean on anything left over from the first game.
    rules_set(20, 20, 7, 3, 5);
    game_init_game(NULL, NULL);
    game_destroy_lines(FALSE);
    timer_start();

    // The size has to match again before the copy is put back, as a copy of another size is
    // refused (see the end of this test).
    rules_set(rules.width, rules.height, rules.colors, rules.next, rules.destroy);
    game_init_game(NULL, NULL);
    game_destroy_lines(FALSE);
    game_restore_copy(copy);
    EXPECT_EQ(dump(), after_move);
    EXPECT_EQ(next_get(0), 4);
    EXPECT_EQ(game_get_score(), 12);
    EXPECT_EQ(game_get_hi_score(), 40);
    EXPECT_EQ(game_count_free_cells(), free_cells);
    timer_set_limit(60);
    // 60 - 30 = 30 seconds are left, or fewer when the test itself took time; a clock restarted by
    // the other game would give about 60.
    EXPECT_LE(timer_get_remaining(), 30) << "the turn's clock runs from its start";
    ASSERT_TRUE(game_has_undo());
    // The snapshot travelled with the copy: undoing now leads to the board before the move, not to
    // the empty one laid in between.
    game_restore_state_from_undo();
    EXPECT_EQ(dump(), before_move);
    EXPECT_EQ(game_get_score(), 0);

    // A line on the board put back is found.
    board_set_at_xy(2, 0, 1);
    GameCopy *line = game_copy();
    // Leaves an empty board that has just been line-checked. If the restore did not make the cells
    // count as changed, the next check could take them as already examined and miss the five 1s.
    game_init_game(NULL, NULL);
    game_destroy_lines(FALSE);
    game_restore_copy(line);
    EXPECT_EQ(game_destroy_lines(FALSE), 5);

    // A copy of a board of another size is not put on this one.
    rules_set(20, 20, 7, 3, 5);
    game_init_game(NULL, NULL);
    GameCopy *other = game_copy();
    rules_set(rules.width, rules.height, rules.colors, rules.next, rules.destroy);
    game_init_game(NULL, NULL);
    // The board of the current rules stays as game_init_game laid it, with every cell free.
    game_restore_copy(other);
    EXPECT_EQ(game_count_free_cells(), rules.width * rules.height);
    EXPECT_EQ(board_get_at_node(0), 0);
}

TEST_F(GameTest, InitCopiesCallerArrays)
{
    rules_set(4, 5, 7, 2, 3);
    std::vector<gint> balls(20), next = {6, 7};
    // Colours 0 to 7 in turn over 20 cells: nodes 0, 8 and 16 are empty, hence the 3 free cells
    // expected below.
    for (gint i = 0; i < 20; i++)
        balls[i] = i % 8;
    game_init_game(balls.data(), next.data());
    // Overwrites the arrays in place, as the length stays the same; a game that had kept the
    // pointers would now read 1 everywhere.
    balls.assign(20, 1);
    next.assign(2, 1);
    for (gint i = 0; i < 20; i++)
        EXPECT_EQ(board_get_at_node(i), i % 8);
    EXPECT_EQ(next_get(0), 6);
    EXPECT_EQ(next_get(1), 7);
    EXPECT_EQ(game_count_free_cells(), 3);
    EXPECT_EQ(game_get_score(), 0);

    std::unique_ptr<gint, GFree> copy(game_get_board_as_int_arr());
    std::unique_ptr<gint, GFree> ncopy(game_get_next_as_int_arr());
    // The other direction: writing into an array handed out must not reach the board.
    copy.get()[0] = 5;
    EXPECT_EQ(board_get_at_node(0), 0) << "handed-out arrays are copies";
    EXPECT_EQ(copy.get()[19], 3);
    EXPECT_EQ(ncopy.get()[1], 7);
}

TEST_F(GameTest, TurnClock)
{
    // Read once, so that the start times in the table are all measured from the same moment.
    const time_t now = time(NULL);
    struct Case { gint limit; time_t started; gboolean running, expired; gint remaining; };
    // Remaining time is the limit less the seconds since the start: 60 - 61 = -1, 60 - 60 = 0.
    // Expired means nothing is left, and a clock can be running and expired at once. A limit of 0
    // or less, or a start of -1, means not running.
    const Case cases[] = {
        {-1, now, FALSE, TRUE, -1},
        {0, now, FALSE, TRUE, 0},
        {60, now - 61, TRUE, TRUE, -1},
        {60, now - 60, TRUE, TRUE, 0},
        {90, now, TRUE, FALSE, 90},
        {60, -1, FALSE, TRUE, 0}, // never started
    };
    for (const Case &c : cases) {
        timer_set_limit(c.limit);
        timer_set_start_time(c.started);
        EXPECT_EQ(timer_is_running(), c.running) << c.limit << " " << (now - c.started);
        // Without a start there is no elapsed time to predict, so the other two answers are not
        // compared.
        if (c.started == -1)
            continue;
        EXPECT_EQ(timer_is_expired(), c.expired) << c.limit << " " << (now - c.started);
        // A second may pass while the test runs.
        EXPECT_LE(timer_get_remaining(), c.remaining);
        EXPECT_GE(timer_get_remaining(), c.remaining - 1);
    }
    timer_set_limit(30);
    timer_start();
    EXPECT_TRUE(timer_is_running());
    EXPECT_FALSE(timer_is_expired());
    EXPECT_EQ(timer_get_limit(), 30);
}

TEST_F(GameTest, LockGreysOutTheMenu)
{
    menu_sensitive_calls.clear();
    lock_actions(TRUE);
    EXPECT_TRUE(is_actions_locked());
    lock_actions(FALSE);
    EXPECT_FALSE(is_actions_locked());
    // The menu receives the opposite of the lock: locking makes it insensitive (FALSE), unlocking
    // sensitive again (TRUE).
    EXPECT_EQ(menu_sensitive_calls, (std::vector<gboolean>{FALSE, TRUE}));
}

TEST_F(GameTest, LineRemoval)
{
    struct Case {
        const char *what;
        gint destroy;
        std::vector<std::string> before;
        gint removed;
        std::vector<std::string> after; // empty: unchanged
    };
    // A ball in two lines is counted once: the cross has 5 + 5 - 1 = 9 balls, and on the 4 x 4
    // board the top row and the last column share a corner, 4 + 4 - 1 = 7. A run longer than
    // destroy goes whole, as the 7 does. The diagonals that end in a corner and the lines along an
    // edge guard against scans that stop one cell early.
    const Case cases[] = {
        {"empty board", 5, {".....", ".....", ".....", ".....", "....."}, 0, {}},
        {"run of 5", 5, {"11111....", ".........", ".........", ".........", "........."}, 5,
         {".........", ".........", ".........", ".........", "........."}},
        {"run of 4", 5, {".1111....", ".........", ".........", ".........", "........."}, 0, {}},
        {"run of 7", 5, {"..1111111", "2........", ".........", ".........", "........."}, 7,
         {".........", "2........", ".........", ".........", "........."}},
        {"cross shares one ball", 5,
         {"..1..", "..1..", "11111", "..1..", "..1.."}, 9,
         {".....", ".....", ".....", ".....", "....."}},
        {"diagonal X", 5,
         {"3...3", ".3.3.", "..3..", ".3.3.", "3...3"}, 9,
         {".....", ".....", ".....", ".....", "....."}},
        {"down-left diagonal to the bottom-left corner", 5,
         {"......4", ".....4.", "....4..", "...4...", "..4....", ".4.....", "4......"}, 7,
         {".......", ".......", ".......", ".......", ".......", ".......", "......."}},
        {"down-right diagonal to the bottom-right corner", 5,
         {"2.....", ".5....", "..5...", "...5..", "....5.", ".....5"}, 5,
         {"2.....", "......", "......", "......", "......", "......"}},
        {"gap and other colour break runs", 5,
         {"111.11", "111211", "......", "......", "......", "......"}, 0, {}},
        {"two lines of different colours", 5,
         {"11111.", "......", "2.....", "2.....", "2.....", "2.....", "2....."}, 10,
         {"......", "......", "......", "......", "......", "......", "......"}},
        {"destroy above both sides", 5, {"1111", "1111", "1111", "1111"}, 0, {}},
        {"destroy 4 on 4x4: row, column, diagonal", 4,
         {"1111", "2.31", "2231", "2..1"}, 7,
         {"....", "2.3.", "223.", "2..."}},
        {"destroy 4 on 4x4: main diagonal", 4,
         {"5...", ".5..", "..5.", "...5"}, 4, {"....", "....", "....", "...."}},
    };
    for (const Case &c : cases) {
        // Must come before load, which passes the current line length on to rules_set.
        rules_set_destroy(c.destroy);
        load(c.before);
        EXPECT_EQ(game_destroy_lines(TRUE), c.removed) << c.what;
        // The count alone could be right with the wrong balls gone, so the whole board is compared
        // as well.
        EXPECT_EQ(dump(), c.after.empty() ? c.before : c.after) << c.what;
    }
}

TEST_F(GameTest, RemovalScore)
{
    struct Case { gint removed, destroy; gboolean next_shown; gint points; };
    // For 9 balls with lines of 5: 2 * 5 + 2 * (9 - 5)^2 = 42, plus 1 while the next colours are
    // hidden. The excess is squared, so one ball above a line adds 2 and four add 32. The largest
    // case is 6 + 2 * 9798^2 + 1 = 192001615, well under the 32-bit limit of 2147483647.
    const Case cases[] = {
        {5, 5, TRUE, 10},  {5, 5, FALSE, 11}, // a line of 5
        {6, 5, TRUE, 12},  {6, 5, FALSE, 13},
        {9, 5, TRUE, 42},  {9, 5, FALSE, 43}, // two lines of 5 sharing a ball
        {10, 5, TRUE, 60}, {10, 5, FALSE, 61},
        {3, 3, TRUE, 6},   {7, 4, FALSE, 27},
        // A whole 99 x 99 board in lines of 3 still fits a 32-bit score.
        {9801, 3, FALSE, 192001615},
    };
    for (const Case &c : cases)
        EXPECT_EQ(game_removal_score(c.removed, c.destroy, c.next_shown), c.points)
            << c.removed << " balls, lines of " << c.destroy << (c.next_shown ? ", next shown" : "");
}

TEST_F(GameTest, LongLinesOnNarrowBoards)
{
    // destroy 12 on a 9 x 15 board: only a vertical run can qualify.
    rules_set(9, 15, 7, 3, 12);
    game_init_game(NULL, NULL);
    for (gint x = 0; x < 9; x++)
        board_set_at_xy(x, 0, 2);
    // Rows 1 to 12 of column 4 make exactly 12 balls; the full row of 9 above has another colour
    // and is too short to go.
    for (gint y = 1; y < 13; y++)
        board_set_at_xy(4, y, 3);
    EXPECT_EQ(game_destroy_lines(FALSE), 12);
    EXPECT_EQ(board_get_at_xy(4, 1), 0);
    EXPECT_EQ(board_get_at_xy(4, 12), 0);
    EXPECT_EQ(board_get_at_xy(0, 0), 2);
    // 135 cells less the 9 balls of the top row, which stay.
    EXPECT_EQ(game_count_free_cells(), 9 * 15 - 9);

    // Lines of 5 on a board 4 wide and 5 high: only a whole column qualifies,
    // and one that reaches the bottom row goes.
    rules_set(4, 5, 7, 3, 5);
    game_init_game(NULL, NULL);
    for (gint y = 0; y < 5; y++)
        board_set_at_xy(2, y, 4);
    // The bottom row crosses the column at (2, 4). That ball goes with the column, while its three
    // neighbours stay, since a row of 4 cannot reach 5.
    for (gint x = 0; x < 4; x++)
        board_set_at_xy(x, 4, 4);
    board_set_at_xy(0, 0, 1);
    EXPECT_EQ(game_destroy_lines(FALSE), 5);
    for (gint y = 0; y < 5; y++)
        EXPECT_EQ(board_get_at_xy(2, y), 0) << y;
    EXPECT_EQ(board_get_at_xy(3, 4), 4) << "a row of 4 is too short";
    EXPECT_EQ(board_get_at_xy(0, 0), 1);
}

// The plain reading of the rule: a ball goes when it lies in a run of at
// least `destroy` balls of its colour in one of the four directions.
std::vector<gint> reference_removal(const std::vector<gint> &b, gint w, gint h, gint d)
{
    // Runs are measured on b and removals written to out. Clearing b itself would shorten lines
    // still to be measured, and a ball shared by two lines would save the second one.
    std::vector<gint> out = b;
    // One direction per axis is enough, because the walk below goes both ways along it.
    const gint dirs[4][2] = {{1, 0}, {0, 1}, {1, 1}, {-1, 1}};
    for (gint y = 0; y < h; y++)
        for (gint x = 0; x < w; x++) {
            gint c = b[y * w + x];
            if (!c)
                continue;
            for (auto &dir : dirs) {
                // The ball itself counts as one; the middle of a run of five gets 1 + 2 + 2 = 5,
                // and its end ball 1 + 0 + 4.
                gint len = 1;
                for (int sign : {-1, 1})
                    for (gint k = 1;; k++) {
                        gint cx = x + sign * k * dir[0], cy = y + sign * k * dir[1];
                        // The bounds are tested before b is indexed, and the order of the
                        // conditions matters: on a board edge cy * w + cx could name a cell of the
                        // next row or lie outside the vector.
                        if (cx < 0 || cx >= w || cy < 0 || cy >= h || b[cy * w + cx] != c)
                            break;
                        len++;
                    }
                if (len >= d)
                    out[y * w + x] = 0;
            }
        }
    return out;
}

TEST_F(GameTest, LineRemovalMatchesPlainRuleOnRandomBoards)
{
    // A fixed seed makes a failing round come back with the same board on the next run.
    std::mt19937 rng(1234);
    for (int round = 0; round < 400; round++) {
        // Sides of 4 to 15, lines of 3 to 6 and 1 to 3 colours. So few colours make lines
        // frequent, and a board can be narrower than the line length, which leaves some directions
        // with no possible line.
        gint w = 4 + rng() % 12, h = 4 + rng() % 12, d = 3 + rng() % 4, colors = 1 + rng() % 3;
        rules_set(w, h, 7, 3, d);
        game_init_game(NULL, NULL);
        std::vector<gint> b(w * h);
        for (gint &v : b)
            v = rng() % 4 == 0 ? 0 : 1 + gint(rng() % colors);
        for (gint i = 0; i < w * h; i++)
            board_set_at_node(i, b[i]);
        std::vector<gint> expected = reference_removal(b, w, h, d);
        gint expected_count = 0;
        // The reference only turns balls into empty cells, so each difference is one ball removed.
        for (gint i = 0; i < w * h; i++)
            expected_count += b[i] != expected[i];
        ASSERT_EQ(game_destroy_lines(TRUE), expected_count) << "round " << round;
        for (gint i = 0; i < w * h; i++)
            ASSERT_EQ(board_get_at_node(i), expected[i]) << "round " << round << " node " << i;
    }
}

TEST_F(GameTest, LineChecksFollowEveryKindOfBoardChange)
{
    // Play-like sequences: a few balls set between checks, now and then an
    // undo, a new board or a change of line length, each check compared
    // with the plain rule on the board as it stands, and each undo with the
    // board as it was saved, however many changes lay between.
    std::mt19937 rng(4321);
    // Copies the board into a vector before the array is freed. Its length comes from the rules in
    // force, so it is to be used while they match the board.
    const auto whole_board = [] {
        std::unique_ptr<gint, GFree> now(game_get_board_as_int_arr());
        return std::vector<gint>(now.get(), now.get() + rules_get_width() * rules_get_height());
    };
    for (int game = 0; game < 40; game++) {
        const gint w = 4 + rng() % 10, h = 4 + rng() % 10;
        rules_set(w, h, 7, 3, 3 + gint(rng() % 3));
        game_init_game(NULL, NULL);
        std::vector<gint> saved; // the snapshot's board; empty while there is none
        const gint colors = 1 + rng() % 3;
        for (int step = 0; step < 60; step++) {
            // Cases 0 to 3 come up once in twelve steps each; the other eight set cells, so most
            // steps look like play.
            switch (rng() % 12) {
            case 0:
                game_save_state_for_undo();
                saved = whole_board();
                break;
            case 1:
                game_restore_state_from_undo();
                // While no snapshot exists the restore changes nothing and there is no board to
                // compare with. After a restore saved is kept, as the snapshot remains usable.
                if (!saved.empty()) {
                    ASSERT_EQ(whole_board(), saved) << "game " << game << " step " << step;
                }
                break;
            case 2:
                // Alters which runs count without touching a cell: going from 5 to 3 makes a run
                // of 4 removable that an earlier check rightly left, so a check that looks just at
                // changed cells must start over here.
                rules_set_destroy(3 + gint(rng() % 3));
                break;
            case 3: {
                std::vector<gint> balls(size_t(w * h));
                for (gint &v : balls)
                    v = rng() % 2 ? 0 : 1 + gint(rng() % colors);
                game_init_game(balls.data(), NULL);
                // A new game has no snapshot, so the expected one is dropped with it.
                saved.clear();
                break;
            }
            default:
                // Usually 1 to 4 cells, and one time in eight up to 40, to reach both short and
                // long lists of changes. The colour may be 0, which empties a cell, and the same
                // cell may be drawn twice.
                for (int k = 1 + rng() % (rng() % 8 ? 4 : 40); k > 0; k--)
                    board_set_at_node(gint(rng() % (w * h)), gint(rng() % (colors + 1)));
            }
            // The free-cell count is kept as the board changes, never counted
            // again: it must agree with the board after every kind of step.
            const auto zeros = [&] {
                gint n = 0;
                for (gint i = 0; i < w * h; i++)
                    n += board_get_at_node(i) == 0;
                return n;
            };
            ASSERT_EQ(game_count_free_cells(), zeros()) << "game " << game << " step " << step;
            // Two steps in three skip the check, so changes, undos and new boards pile up before
            // the next one.
            if (rng() % 3)
                continue;
            std::unique_ptr<gint, GFree> now(game_get_board_as_int_arr());
            // Taken before the removal, since the reference needs the board with its lines still
            // on it.
            std::vector<gint> before(now.get(), now.get() + w * h);
            std::vector<gint> expected = reference_removal(before, w, h, rules_get_destroy());
            gint expected_count = 0;
            for (gint i = 0; i < w * h; i++)
                expected_count += before[i] != expected[i];
            ASSERT_EQ(game_destroy_lines(TRUE), expected_count) << "game " << game << " step " << step;
            for (gint i = 0; i < w * h; i++)
                ASSERT_EQ(board_get_at_node(i), expected[i]) << "game " << game << " step " << step;
            // Removal frees cells by another path than board_set_at_node calls in this test, so
            // the running count is compared again after it.
            ASSERT_EQ(game_count_free_cells(), zeros()) << "game " << game << " step " << step;
        }
    }
}

} // namespace
