// The rules of play without a display: whole games with a seeded rand(),
// the end of a game, the score of a removal, undo and the rebuild.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "game.h"
#include "prefs.h"
#include "scores.h"
#include "tempdir.h"
#include "turn.h"

namespace {

std::vector<gint> board()
{
    const gint *b = game_board_cells();
    return std::vector<gint>(b, b + rules_get_width() * rules_get_height());
}

std::vector<gint> next_colours()
{
    std::vector<gint> v;
    for (gint i = 0; i < rules_get_next(); i++)
        v.push_back(next_get(i));
    return v;
}

// A score file line of the rules in force.
std::string score_line(gint score)
{
    gchar *rules = rules_get_as_str();
    std::string line = "p\t" + std::to_string(score) + "\tMon Jan 01 10:00 2024\t" + rules + "\n";
    g_free(rules);
    return line;
}

class TurnTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tmp_.ok());
        scores_set_file(scores_.c_str());
        rules_set(9, 9, 7, 3, 5);
        pref_set_show_hints(1);
        timer_set_limit(-1);
        game_set_hi_score(0);
        game_init_game(NULL, NULL);
        write_scores({});
    }
    void TearDown() override
    {
        scores_set_file(NULL);
        rules_set(9, 9, 7, 3, 5);
        pref_set_show_hints(1);
    }

    void write_scores(const std::vector<gint> &scores)
    {
        std::string content;
        for (gint s : scores)
            content += score_line(s);
        ASSERT_TRUE(write_file(scores_, content));
    }
    // Ten entries, the tenth of them tenth.
    void write_ten_down_to(gint tenth)
    {
        std::vector<gint> scores;
        for (gint i = 9; i >= 0; i--)
            scores.push_back(tenth + 10 * i);
        write_scores(scores);
    }

    // Rows of a board ('.' empty, digits colours) as a loaded game.
    void load(const std::vector<std::string> &rows, const std::vector<gint> &next, gint score = 0)
    {
        rules_set(gint(rows[0].size()), gint(rows.size()), 7, gint(next.size()), rules_get_destroy());
        std::vector<gint> cells;
        for (const std::string &r : rows)
            for (char ch : r)
                cells.push_back(ch == '.' ? 0 : ch - '0');
        game_init_game(cells.data(), next.data());
        game_set_score(score);
    }

    // The classic board full but for its last free_cells cells, with no line.
    void load_full(gint free_cells)
    {
        std::vector<std::string> rows(9, std::string(9, '.'));
        for (gint n = 0; n < 81 - free_cells; n++)
            rows[size_t(n / 9)][size_t(n % 9)] = char('1' + ((n % 9) + 2 * (n / 9)) % 7);
        load(rows, {1, 2, 3});
    }

    TempDir tmp_{"quorb-turn-XXXXXX"};
    const std::string scores_ = tmp_.file("scores");
};

// The longest straight run of colour c that a ball of c at node t would
// stand in on the board b (w x h), the ball at from not counted.
gint run_through(const std::vector<gint> &b, gint w, gint h, gint from, gint t, gint c)
{
    const gint dirs[4][2] = {{1, 0}, {0, 1}, {1, 1}, {1, -1}};
    gint best = 1;
    for (const auto &d : dirs) {
        gint len = 1;
        for (gint sign : {1, -1})
            for (gint x = t % w + sign * d[0], y = t / w + sign * d[1];
                 x >= 0 && y >= 0 && x < w && y < h && y * w + x != from && b[size_t(y * w + x)] == c;
                 x += sign * d[0], y += sign * d[1])
                len++;
        best = MAX(best, len);
    }
    return best;
}

// The points of a removal of n balls in lines of d, as the README gives them.
gint table_points(gint n, gint d, gint hints) { return 2 * d + 2 * (n - d) * (n - d) + 1 - hints; }

// Games played to their end with a seeded rand(), each move one that makes
// the longest run of its colour (a random one of them): every move's
// removal scores as the table
// says and brings no balls, every other move brings next balls, the board
// never fills, and the game ends only when a turn would leave no cell free.
TEST_F(TurnTest, WholeGamesPlayToTheirEnd)
{
    write_ten_down_to(30);
    bool scored = false, earned = false, missed = false;
    for (guint seed = 1; seed <= 12; seed++) {
        SCOPED_TRACE(seed);
        srand(seed);
        std::mt19937 pick(seed);
        game_set_hi_score(50);
        turn_new_game();
        ASSERT_EQ(game_count_free_cells(), 81 - 5);
        for (gint move = 0;; move++) {
            ASSERT_LT(move, 200) << "the game does not end";
            std::vector<std::pair<gint, gint>> moves;
            gint longest = 0;
            const std::vector<gint> now = board();
            for (gint s = 0; s < 81; s++)
                for (gint t = 0; now[size_t(s)] > 0 && t < 81; t++) {
                    if (now[size_t(t)] != 0 || !is_reachable(s, t))
                        continue;
                    const gint run = run_through(now, 9, 9, s, t, now[size_t(s)]);
                    if (run > longest)
                        moves.clear(), longest = run;
                    if (run == longest)
                        moves.push_back({s, t});
                }
            ASSERT_FALSE(moves.empty());
            const auto [s, t] = moves[pick() % moves.size()];
            const gint free_before = game_count_free_cells(), score_before = game_get_score();
            const std::vector<gint> next_before = next_colours();
            std::vector<gint> board_before = board();
            std::swap(board_before[size_t(s)], board_before[size_t(t)]); // the move itself
            const TurnOutcome out = turn_move(s, t, NULL);
            ASSERT_TRUE(game_has_undo());
            ASSERT_GE(game_count_free_cells(), 1) << "the board filled up";
            EXPECT_EQ(game_get_hi_score(), MAX(50, game_get_score()));
            if (out.removed > 0) {
                scored = true;
                EXPECT_EQ(game_get_score(), score_before + table_points(out.removed, 5, 1));
                EXPECT_EQ(game_count_free_cells(), free_before + out.removed);
                EXPECT_FALSE(out.placed);
                EXPECT_EQ(next_colours(), next_before);
                continue;
            }
            EXPECT_EQ(game_get_score(), score_before);
            if (out.game_over) {
                // Nothing placed: the balls due would have left no cell free.
                EXPECT_LE(free_before, 3);
                EXPECT_EQ(game_count_free_cells(), free_before);
                EXPECT_EQ(next_colours(), next_before);
                EXPECT_EQ(bool(out.earns_place), game_get_score() > 30);
                (out.earns_place ? earned : missed) = true;
                break;
            }
            ASSERT_TRUE(out.placed);
            EXPECT_GT(free_before, 3);
            // Balls only arrive; unless a line of them went at once, the
            // three that arrived have the colours the preview announced.
            EXPECT_GE(game_count_free_cells(), free_before - 3);
            if (game_count_free_cells() == free_before - 3) {
                std::vector<gint> arrived, announced = next_before;
                const std::vector<gint> after = board();
                for (size_t n = 0; n < after.size(); n++) {
                    EXPECT_TRUE(board_before[n] == 0 || after[n] == board_before[n]) << n;
                    if (board_before[n] == 0 && after[n] != 0)
                        arrived.push_back(after[n]);
                }
                std::sort(arrived.begin(), arrived.end());
                std::sort(announced.begin(), announced.end());
                EXPECT_EQ(arrived, announced);
            }
            for (gint c : next_colours()) {
                EXPECT_GE(c, 1);
                EXPECT_LE(c, 7);
            }
        }
        // The next game starts afresh; the best score stays.
        const gint best = game_get_hi_score();
        turn_new_game();
        EXPECT_EQ(game_count_free_cells(), 81 - 5);
        EXPECT_EQ(game_get_score(), 0);
        EXPECT_EQ(game_get_hi_score(), best);
        EXPECT_FALSE(game_has_undo());
    }
    EXPECT_TRUE(scored) << "no game removed a line";
    EXPECT_TRUE(earned && missed) << "the games' ends were all alike";
}

// The classic rules' turn of three balls: with three cells free it would fill
// the board, so the game is over; with four it is played. Whether the score
// earns a place: above the tenth of ten, above 0 with fewer, always when the
// file cannot be read.
TEST_F(TurnTest, ATurnThatWouldFillTheBoardEndsTheGame)
{
    enum Table { TEN_DOWN_TO_40, THREE, UNREADABLE };
    struct Case { gint free_cells; gint score; Table table; gboolean over; gboolean earns; };
    const Case cases[] = {
        {3, 40, TEN_DOWN_TO_40, TRUE, FALSE}, {3, 41, TEN_DOWN_TO_40, TRUE, TRUE},
        {3, 0, THREE, TRUE, FALSE},           {3, 1, THREE, TRUE, TRUE},
        {3, 0, UNREADABLE, TRUE, TRUE},       {1, 5, THREE, TRUE, TRUE},
        {4, 41, TEN_DOWN_TO_40, FALSE, FALSE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.free_cells << " free, score " << c.score << ", table " << c.table);
        load_full(c.free_cells);
        game_set_score(c.score);
        if (c.table == TEN_DOWN_TO_40)
            write_ten_down_to(40);
        else if (c.table == THREE)
            write_scores({90, 80, 70});
        else
            ASSERT_EQ(remove(scores_.c_str()), 0);
        const std::vector<gint> before = board();
        const TurnOutcome out = turn_play(rules_get_next(), FALSE);
        EXPECT_EQ(out.game_over, c.over);
        EXPECT_EQ(out.earns_place, c.earns);
        EXPECT_EQ(game_get_score(), c.score);
        if (c.over) {
            EXPECT_EQ(board(), before);
            EXPECT_EQ(next_colours(), (std::vector<gint>{1, 2, 3}));
        } else {
            EXPECT_TRUE(out.placed);
            EXPECT_EQ(game_count_free_cells(), 1);
        }
    }
}

// The README's table: 2d + 2(n - d)^2 + 1 points, one less with the preview
// shown; the move brings no balls, and the best score follows the score.
TEST_F(TurnTest, RemovalsScoreAsTheTableSays)
{
    const std::vector<std::string> five = {"1111.....", ".........", ".........", ".........", ".........",
                                           ".........", ".........", ".........", "........1"};
    const std::vector<std::string> six = {"11111....", ".........", ".........", ".........", ".........",
                                          ".........", ".........", ".........", "........1"};
    const std::vector<std::string> nine = {"....1....", "....1....", "....1....", "....1....", "1111.....",
                                           ".........", ".........", ".........", "........1"};
    const std::vector<std::string> ten = {".....1...", ".....1...", ".....1...", ".....1...", "11111....",
                                          ".........", ".........", ".........", "........1"};
    struct Case { const std::vector<std::string> *rows; gint tx, ty; gint hints; gint removed; gint points; };
    const Case cases[] = {
        {&five, 4, 0, 1, 5, 10}, {&five, 4, 0, 0, 5, 11}, {&six, 5, 0, 1, 6, 12},  {&six, 5, 0, 0, 6, 13},
        {&nine, 4, 4, 1, 9, 42}, {&nine, 4, 4, 0, 9, 43}, {&ten, 5, 4, 1, 10, 60}, {&ten, 5, 4, 0, 10, 61},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.removed << " balls, hints " << c.hints);
        pref_set_show_hints(c.hints);
        load(*c.rows, {2, 3, 4}, 7);
        game_set_hi_score(0);
        const gint target = c.ty * 9 + c.tx;
        ASSERT_TRUE(is_reachable(80, target));
        const TurnOutcome out = turn_move(80, target, NULL);
        EXPECT_EQ(out.removed, c.removed);
        EXPECT_FALSE(out.placed);
        EXPECT_EQ(game_get_score(), 7 + c.points);
        EXPECT_EQ(game_get_hi_score(), 7 + c.points);
        gint balls = 0;
        for (const std::string &r : *c.rows)
            balls += gint(std::count_if(r.begin(), r.end(), [](char ch) { return ch != '.'; }));
        EXPECT_EQ(game_count_free_cells(), 81 - (balls - c.removed));
        EXPECT_EQ(next_colours(), (std::vector<gint>{2, 3, 4}));
    }
}

TEST_F(TurnTest, UndoTakesBackTheMoveWithItsTurnAndScoreOnce)
{
    srand(7);
    load({"1111.....", ".........", ".........", ".........", ".........", ".........", ".........", ".........",
          "........1"},
         {2, 3, 4}, 3);
    game_set_hi_score(5);
    const std::vector<gint> before = board();
    EXPECT_FALSE(turn_undo()) << "nothing to take back before a move";
    EXPECT_EQ(board(), before);

    // A removal that raised the best score.
    turn_move(80, 4, NULL);
    ASSERT_EQ(game_get_score(), 13);
    ASSERT_EQ(game_get_hi_score(), 13);
    EXPECT_TRUE(turn_undo());
    EXPECT_EQ(board(), before);
    EXPECT_EQ(next_colours(), (std::vector<gint>{2, 3, 4}));
    EXPECT_EQ(game_get_score(), 3);
    EXPECT_EQ(game_get_hi_score(), 5);
    EXPECT_FALSE(game_has_undo());
    EXPECT_FALSE(turn_undo()) << "one step, once";

    // A move that brought new balls and new next colours.
    const TurnOutcome out = turn_move(80, 79, NULL);
    ASSERT_TRUE(out.placed);
    ASSERT_NE(board(), before);
    EXPECT_TRUE(turn_undo());
    EXPECT_EQ(board(), before);
    EXPECT_EQ(next_colours(), (std::vector<gint>{2, 3, 4}));
    EXPECT_EQ(game_get_score(), 3);
}

// The rebuild for new rules or a loaded game keeps the rules that fit the
// board and cuts next and destroy to it; a loaded game comes back whole, and
// the best score is the greater of its score and the file's best.
TEST_F(TurnTest, RebuildKeepsWhatFits)
{
    struct Case { MarlGameRules rules, kept; };
    const Case cases[] = {
        {{4, 4, 7, 20, 20}, {4, 4, 7, 15, 15}},
        {{4, 4, 7, 3, 16}, {4, 4, 7, 3, 15}},
        {{10, 12, 6, 4, 7}, {10, 12, 6, 4, 7}},
    };
    for (const Case &c : cases) {
        const MarlGameRules &k = c.kept;
        SCOPED_TRACE(testing::Message() << k.width << "x" << k.height << " " << k.next << " " << k.destroy);
        rules_set(k.width, k.height, k.colors, k.next, k.destroy);
        write_scores({30});
        rules_set(c.rules.width, c.rules.height, c.rules.colors, c.rules.next, c.rules.destroy);
        game_set_hi_score(0);
        turn_rebuild(NULL, NULL, 0);
        const MarlGameRules now = rules_get_all();
        EXPECT_EQ(now.width, k.width);
        EXPECT_EQ(now.height, k.height);
        EXPECT_EQ(now.colors, k.colors);
        EXPECT_EQ(now.next, k.next);
        EXPECT_EQ(now.destroy, k.destroy);
        // A new game's first turn of destroy balls.
        EXPECT_EQ(game_count_free_cells(), k.width * k.height - MAX(k.destroy, k.next));
        EXPECT_EQ(game_get_score(), 0);
        EXPECT_EQ(game_get_hi_score(), 30);
        EXPECT_FALSE(game_has_undo());
    }

    rules_set(9, 9, 7, 3, 5);
    write_scores({90});
    std::vector<gint> cells(81, 0);
    cells[40] = 3;
    const std::vector<gint> next = {0, 2, 0};
    for (const gint score : {25, 120}) {
        game_set_hi_score(0);
        turn_rebuild(cells.data(), next.data(), score);
        EXPECT_EQ(board(), cells);
        EXPECT_EQ(next_colours(), next);
        EXPECT_EQ(game_get_score(), score);
        EXPECT_EQ(game_get_hi_score(), MAX(score, 90));
        EXPECT_FALSE(game_has_undo());
    }
}

} // namespace
