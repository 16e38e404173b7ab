#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>
#include <vector>

#include "path.h"
#include "path_reference.h"

namespace {

// A board from rows: '#' blocked, anything else free.
struct Grid {
    gint w, h;
    std::vector<gint> nodes;
};

Grid grid(const std::vector<std::string> &rows)
{
    Grid g{gint(rows[0].size()), gint(rows.size()), {}};
    for (const std::string &row : rows)
        for (char ch : row)
            g.nodes.push_back(ch == '#' ? -1 : 0);
    return g;
}

Grid empty_grid(gint w, gint h) { return Grid{w, h, std::vector<gint>(size_t(w * h), 0)}; }

gint node(const Grid &g, gint x, gint y) { return find_node_of_x_y(x, y, g.w); }

// Plain breadth-first distances, -1 where unreachable.
std::vector<gint> bfs(const Grid &g, gint source)
{
    std::vector<gint> dist(g.nodes.size(), -1);
    std::deque<gint> queue{source};
    dist[source] = 0;
    while (!queue.empty()) {
        gint n = queue.front();
        queue.pop_front();
        gint x = n % g.w, y = n / g.w;
        const gint d[4][2] = {{0, -1}, {0, 1}, {1, 0}, {-1, 0}};
        for (auto &dd : d) {
            gint nx = x + dd[0], ny = y + dd[1];
            if (nx < 0 || ny < 0 || nx >= g.w || ny >= g.h)
                continue;
            gint m = ny * g.w + nx;
            if (g.nodes[m] != 0 || dist[m] != -1)
                continue;
            dist[m] = dist[n] + 1;
            queue.push_back(m);
        }
    }
    return dist;
}

TEST(PathTest, NodeConversions)
{
    gint x = -1, y = -1;
    find_x_y_of_the_node(&x, &y, 23, 9);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 2);
    EXPECT_EQ(find_node_of_x_y(5, 2, 9), 23);
    EXPECT_EQ(find_node_of_x_y(12, 0, 9), 12) << "no range check";
}

TEST(PathTest, NonPositiveWidthIsAProgrammingError)
{
    gint x, y;
    EXPECT_DEATH(find_x_y_of_the_node(&x, &y, 3, 0), "number_of_x_cells > 0");
}

TEST(PathTest, RoutesOnAnEmptyBoard)
{
    struct Case { gint sx, sy, tx, ty; std::vector<std::pair<gint, gint>> path; };
    // path: entry 1 (target) then the intermediate cells from the target side.
    std::vector<std::pair<gint, gint>> down_then_right{{8, 8}};
    for (gint x = 7; x >= 0; x--)
        down_then_right.push_back({x, 8});
    for (gint y = 7; y >= 1; y--)
        down_then_right.push_back({0, y});
    std::vector<std::pair<gint, gint>> up_then_left{{0, 0}};
    for (gint x = 1; x <= 8; x++)
        up_then_left.push_back({x, 0});
    for (gint y = 1; y <= 7; y++)
        up_then_left.push_back({8, y});
    const Case cases[] = {
        {4, 4, 4, 3, {{4, 3}}},
        {4, 4, 5, 5, {{5, 5}, {4, 5}}}, // down comes before right
        {4, 4, 3, 3, {{3, 3}, {4, 3}}}, // up comes before left
        {0, 0, 8, 8, down_then_right},
        {8, 8, 0, 0, up_then_left},
    };
    for (const Case &c : cases) {
        Grid g = empty_grid(9, 9);
        std::vector<gint> path(81, -7);
        ASSERT_EQ(find_path(g.nodes.data(), node(g, c.sx, c.sy), node(g, c.tx, c.ty), path.data(),
                            9, 9),
                  1);
        ASSERT_EQ(path[0], gint(c.path.size()) + 1);
        for (size_t i = 0; i < c.path.size(); i++)
            EXPECT_EQ(path[i + 1], node(g, c.path[i].first, c.path[i].second))
                << "from " << c.sx << "," << c.sy << " entry " << i + 1;
    }
}

TEST(PathTest, WalledInGivesNoRouteAndLeavesPath)
{
    struct Case { std::vector<std::string> rows; gint sx, sy, tx, ty; };
    const Case cases[] = {
        {{".#...", "#....", ".....", "....."}, 0, 0, 4, 3},  // source in a corner
        {{".....", ".....", "...#.", "..#.#"}, 0, 0, 3, 3},  // target walled in
        {{"..#..", "..#..", "..#..", "..#.."}, 0, 0, 4, 0},  // wall across the board
    };
    for (const Case &c : cases) {
        Grid g = grid(c.rows);
        std::vector<gint> path(g.nodes.size(), -7);
        EXPECT_EQ(find_path(g.nodes.data(), node(g, c.sx, c.sy), node(g, c.tx, c.ty),
                            path.data(), g.w, g.h),
                  0);
        EXPECT_EQ(path, std::vector<gint>(g.nodes.size(), -7));
    }
}

TEST(PathTest, DetourAroundAWallIsShortest)
{
    Grid g = grid({
        ".........",
        "########.",
        ".........",
        ".########",
        ".........",
    });
    Grid copy = g;
    std::vector<gint> path(g.nodes.size());
    ASSERT_EQ(find_path(g.nodes.data(), node(g, 0, 0), node(g, 8, 4), path.data(), g.w, g.h), 1);
    EXPECT_EQ(path[0], bfs(copy, node(g, 0, 0))[node(g, 8, 4)] + 1);
    EXPECT_EQ(path[0], 8 + 2 + 8 + 2 + 8 + 1);
}

TEST(PathTest, MatchesPlainSearchOnRandomBoards)
{
    std::mt19937 rng(99);
    for (int round = 0; round < 500; round++) {
        gint w = 1 + rng() % 15, h = 1 + rng() % 15;
        Grid g = empty_grid(w, h);
        for (gint &v : g.nodes)
            v = rng() % 3 == 0 ? -1 : 0;
        gint s = rng() % (w * h), t = rng() % (w * h);
        g.nodes[s] = g.nodes[t] = 0;
        Grid before = g;
        std::vector<gint> dist = bfs(before, s);
        std::vector<gint> path(g.nodes.size(), -7);
        gint found = find_path(g.nodes.data(), s, t, path.data(), w, h);
        const bool reachable = s != t && dist[t] > 0;
        ASSERT_EQ(found, reachable ? 1 : 0) << "round " << round;
        if (!found)
            continue;
        // Length, a chain of orthogonal steps through free cells, and the
        // wave numbers left behind.
        ASSERT_EQ(path[0], dist[t] + 1) << "round " << round;
        EXPECT_EQ(path[1], t);
        gint prev = s;
        for (gint i = path[0] - 1; i >= 1; i--) {
            gint c = path[i];
            gint dx = c % w - prev % w, dy = c / w - prev / w;
            ASSERT_EQ(std::abs(dx) + std::abs(dy), 1) << "round " << round;
            ASSERT_EQ(before.nodes[c], 0);
            prev = c;
        }
        EXPECT_EQ(g.nodes[s], -1);
        for (size_t i = 0; i < g.nodes.size(); i++) {
            if (before.nodes[i] == 0 && gint(i) != s && dist[i] > 0 && dist[i] <= dist[t]) {
                ASSERT_EQ(g.nodes[i], dist[i]) << "round " << round << " node " << i;
            }
        }
    }
}

// A corridor that winds through every row of a board.
Grid serpentine(gint w, gint h)
{
    Grid g = empty_grid(w, h);
    for (gint y = 1; y < h; y += 2)
        for (gint x = 0; x < w; x++)
            if (!((y / 2) % 2 == 0 ? x == w - 1 : x == 0))
                g.nodes[y * w + x] = -1;
    return g;
}

TEST(PathTest, LargestBoardSerpentine)
{
    const gint n = 99;
    Grid g = serpentine(n, n);
    Grid copy = g;
    std::vector<gint> path(size_t(n * n));
    const gint target = node(g, n % 4 == 3 ? n - 1 : 0, n - 1);
    ASSERT_EQ(find_path(g.nodes.data(), 0, target, path.data(), n, n), 1);
    EXPECT_EQ(path[0], bfs(copy, 0)[target] + 1);
}

// find_path and the reference on copies of one board: the same result, the
// same nodes afterwards and the same path array, every entry of it. The
// result goes to *result when given.
::testing::AssertionResult same_as_reference(const Grid &g, gint s, gint t, gint *result = NULL)
{
    Grid mine = g, theirs = g;
    std::vector<gint> mine_path(g.nodes.size(), -7), their_path(g.nodes.size(), -7);
    const gint found = find_path(mine.nodes.data(), s, t, mine_path.data(), g.w, g.h);
    const gint expected = reference_find_path(theirs.nodes.data(), s, t, their_path.data(), g.w, g.h);
    if (result)
        *result = found;
    if (found != expected)
        return ::testing::AssertionFailure() << "returned " << found << ", the reference " << expected;
    for (size_t i = 0; i < g.nodes.size(); i++) {
        if (mine.nodes[i] != theirs.nodes[i])
            return ::testing::AssertionFailure()
                << "nodes[" << i << "] is " << mine.nodes[i] << ", the reference's " << theirs.nodes[i];
        if (mine_path[i] != their_path[i])
            return ::testing::AssertionFailure()
                << "path[" << i << "] is " << mine_path[i] << ", the reference's " << their_path[i];
    }
    return ::testing::AssertionSuccess();
}

// Runs check(board, source, target, &result) on 20,000 random boards from
// seed: sizes up to 30 x 30, strips up to 99 long and every 100th board
// 99 x 99, none to nine in ten cells blocked, now and then the source as the
// target or an end left blocked. Both outcomes must come up in numbers.
template <class Check> void check_random_boards(unsigned seed, Check check)
{
    std::mt19937 rng(seed);
    // Share of blocked cells, in per cent: from none to a board of walls.
    const unsigned densities[] = {0, 5, 20, 35, 45, 55, 70, 90};
    gint found = 0, not_found = 0;
    for (int round = 0; round < 20000; round++) {
        gint w, h;
        switch (round % 100) {
        case 0: w = 99, h = 99; break; // the largest board
        case 1: w = 1 + gint(rng() % 99), h = 1; break;
        case 2: w = 1, h = 1 + gint(rng() % 99); break;
        default: w = 1 + gint(rng() % 30), h = 1 + gint(rng() % 30);
        }
        const unsigned density = densities[rng() % std::size(densities)];
        Grid g = empty_grid(w, h);
        for (gint &v : g.nodes)
            v = rng() % 100 < density ? -1 : 0;
        const gint cells = w * h;
        const gint s = gint(rng() % unsigned(cells));
        // Mostly a distinct target; sometimes the source itself.
        const gint t = rng() % 20 == 0 ? s : gint(rng() % unsigned(cells));
        // As the move code calls it, both ends free; now and then either
        // left as the board has it.
        if (rng() % 10 != 0)
            g.nodes[size_t(s)] = 0;
        if (rng() % 10 != 0)
            g.nodes[size_t(t)] = 0;
        gint result = -1;
        ASSERT_TRUE(check(g, s, t, &result))
            << "round " << round << ": " << w << " x " << h << ", " << density << " % blocked, " << s << " to " << t;
        (result ? found : not_found)++;
    }
    // The boards above hold both outcomes in numbers.
    EXPECT_GT(found, 5000);
    EXPECT_GT(not_found, 2000);
}

// Runs check(board, source, target, NULL) on corridors both ways, open
// boards, and every pair of cells of a small board with walls and of an
// empty one.
template <class Check> void check_mazes_and_small_boards(Check check)
{
    struct Case { Grid g; gint s, t; };
    std::vector<Case> cases;
    for (gint side : {4, 9, 20, 99}) {
        // The longest route a board has, both ways; a corner to the far corner.
        const Grid maze = serpentine(side, side);
        const gint end = (side - 1) * side + ((side - 1) / 2 % 2 == 0 ? side - 1 : 0);
        cases.push_back({maze, 0, end});
        cases.push_back({maze, end, 0});
        cases.push_back({empty_grid(side, side), 0, side * side - 1});
        cases.push_back({empty_grid(side, side), side * side - 1, 0});
        cases.push_back({empty_grid(side, side), side * side / 2, 0});
    }
    for (const Case &c : cases)
        EXPECT_TRUE(check(c.g, c.s, c.t, NULL)) << c.g.w << " x " << c.g.h << ", " << c.s << " to " << c.t;
    for (const Grid &g : {grid({"..#...", ".##.#.", "......", "#.#..#", "...#.."}), empty_grid(6, 5)})
        for (gint s = 0; s < g.w * g.h; s++)
            for (gint t = 0; t < g.w * g.h; t++)
                ASSERT_TRUE(check(g, s, t, NULL)) << s << " to " << t;
}

TEST(PathTest, SameAsTheReferenceOnRandomBoards) { check_random_boards(31, same_as_reference); }

TEST(PathTest, SameAsTheReferenceOnMazesAndEmptyBoards) { check_mazes_and_small_boards(same_as_reference); }

} // namespace

namespace {

// find_some_path against the reference on copies of one board: the same
// answer; on success a route of orthogonal steps through cells free on the
// board from the source to the target, none twice; on failure path as it was.
::testing::AssertionResult some_path_holds(const Grid &g, gint s, gint t, gint *result = NULL)
{
    Grid mine = g, theirs = g;
    std::vector<gint> path(g.nodes.size(), -7), their_path(g.nodes.size(), -7);
    const gint found = find_some_path(mine.nodes.data(), s, t, path.data(), g.w, g.h);
    const gint expected = reference_find_path(theirs.nodes.data(), s, t, their_path.data(), g.w, g.h);
    if (result)
        *result = found;
    if (found != expected)
        return ::testing::AssertionFailure() << "returned " << found << ", the reference " << expected;
    if (!found)
        return path == std::vector<gint>(g.nodes.size(), -7)
            ? ::testing::AssertionSuccess()
            : ::testing::AssertionFailure() << "path written without a route";
    const gint len = path[0];
    if (len < 2 || size_t(len) > g.nodes.size() || path[1] != t)
        return ::testing::AssertionFailure() << "length " << len << ", entry 1 " << path[1];
    if (len < their_path[0])
        return ::testing::AssertionFailure() << "shorter than the shortest route";
    std::vector<char> seen(g.nodes.size(), 0);
    seen[size_t(s)] = 1;
    gint prev = s;
    for (gint i = len - 1; i >= 1; i--) {
        const gint c = path[size_t(i)];
        if (c < 0 || size_t(c) >= g.nodes.size() || g.nodes[size_t(c)] != 0 || seen[size_t(c)])
            return ::testing::AssertionFailure() << "entry " << i << " (" << c << ") is not a free new cell";
        const gint dx = c % g.w - prev % g.w, dy = c / g.w - prev / g.w;
        if (std::abs(dx) + std::abs(dy) != 1)
            return ::testing::AssertionFailure() << "entry " << i << " is no step from the one before";
        seen[size_t(c)] = 1;
        prev = c;
    }
    return ::testing::AssertionSuccess();
}

TEST(PathTest, SomePathFindsARouteExactlyWhenFindPathDoes)
{
    check_random_boards(32, some_path_holds);
    check_mazes_and_small_boards(some_path_holds);
}

} // namespace

namespace {

// The searches over a board of cell values that a move makes: whether a
// ball can go, then the route the move takes, by the board as it is then:
// a kept route blocked since gives way to another, or to none.
TEST(PathTest, BoardSearchesGoByTheBoardAsItIsNow)
{
    struct Case { const char *what; std::vector<gint> balls_since; gint route; };
    const Case cases[] = {
        {"nothing changed", {}, 1},
        {"the top row blocked, the row below free", {2}, 1},
        {"the target walled in", {3, 5, 13}, 0},
        {"the source walled in", {1, 9}, 0},
    };
    for (const Case &c : cases) {
        // 9 x 2 cells, one ball at node 0; the only shortest route to node 4
        // runs along the top row.
        std::vector<gint> board(18, 0);
        board[0] = 1;
        ASSERT_TRUE(path_board_reachable(board.data(), 9, 2, 0, 4)) << c.what;
        for (gint n : c.balls_since)
            board[size_t(n)] = 2;
        EXPECT_EQ(path_board_route(board.data(), 9, 2, 0, 4), c.route) << c.what;
        // The same question again, with nothing kept, has the same answer.
        EXPECT_EQ(path_board_route(board.data(), 9, 2, 0, 4), c.route) << c.what;
        EXPECT_EQ(path_board_reachable(board.data(), 9, 2, 0, 4), gboolean(c.route)) << c.what;
    }
}

} // namespace
