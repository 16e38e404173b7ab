#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>
#include <vector>

#include "path.h"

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

TEST(PathTest, LargestBoardSerpentine)
{
    // A corridor that winds through every row of a 99 x 99 board.
    const gint n = 99;
    Grid g = empty_grid(n, n);
    for (gint y = 1; y < n; y += 2)
        for (gint x = 0; x < n; x++)
            if (!((y / 2) % 2 == 0 ? x == n - 1 : x == 0))
                g.nodes[y * n + x] = -1;
    Grid copy = g;
    std::vector<gint> path(size_t(n * n));
    const gint target = node(g, n % 4 == 3 ? n - 1 : 0, n - 1);
    ASSERT_EQ(find_path(g.nodes.data(), 0, target, path.data(), n, n), 1);
    EXPECT_EQ(path[0], bfs(copy, 0)[target] + 1);
}

} // namespace
