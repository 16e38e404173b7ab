// Line removal and path search on small, medium and the largest boards.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "game.h"
#include "path.h"

namespace {

enum Fill { EMPTY, HALF, WORST };

void fill_board(gint side, Fill fill, std::vector<gint> &board)
{
    board.assign(size_t(side * side), 0);
    std::mt19937 rng(7);
    for (gint &v : board) {
        if (fill == WORST)
            v = 1;
        else if (fill == HALF && rng() % 2)
            v = 1 + gint(rng() % 7);
    }
}

void BM_DestroyLines(benchmark::State &state)
{
    const gint side = gint(state.range(0));
    const Fill fill = Fill(state.range(1));
    rules_set(side, side, 7, 3, 5);
    std::vector<gint> board;
    fill_board(side, fill, board);
    // Each pass lays the board down again (a linear copy) and removes its
    // lines; pausing the clock instead would cost more than a small board.
    for (auto _ : state) {
        game_init_game(board.data(), NULL);
        benchmark::DoNotOptimize(game_destroy_lines(TRUE));
    }
    state.counters["ns_per_cell"] = benchmark::Counter(
        double(side * side), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The check after a move: the board was checked before, one ball has moved
// since, so only the lines through the new ball need looking at.
void BM_DestroyLinesAfterMove(benchmark::State &state)
{
    const gint side = gint(state.range(0));
    rules_set(side, side, 7, 3, 5);
    std::vector<gint> board;
    fill_board(side, HALF, board);
    game_init_game(board.data(), NULL);
    game_destroy_lines(TRUE);
    std::mt19937 rng(11);
    for (auto _ : state) {
        const gint from = gint(rng() % (side * side)), to = gint(rng() % (side * side));
        const gint c = board_get_at_node(from);
        if (c && !board_get_at_node(to)) {
            board_set_at_node(from, 0);
            board_set_at_node(to, c);
        }
        benchmark::DoNotOptimize(game_destroy_lines(TRUE));
    }
}

// A corridor winding through every row: the longest route a board can have.
void serpentine(gint side, std::vector<gint> &nodes, gint &target)
{
    nodes.assign(size_t(side * side), 0);
    for (gint y = 1; y < side; y += 2)
        for (gint x = 0; x < side; x++)
            if (!((y / 2) % 2 == 0 ? x == side - 1 : x == 0))
                nodes[size_t(y * side + x)] = -1;
    const gint last_row = side - 1;
    target = last_row * side + ((last_row / 2) % 2 == 0 ? side - 1 : 0);
}

void BM_FindPath(benchmark::State &state)
{
    const gint side = gint(state.range(0));
    const Fill fill = Fill(state.range(1));
    std::vector<gint> nodes;
    gint target = side * side - 1;
    if (fill == WORST) {
        serpentine(side, nodes, target);
    } else {
        fill_board(side, fill, nodes);
        for (gint &v : nodes)
            v = v > 0 ? -1 : 0;
        nodes[0] = nodes[size_t(target)] = 0;
    }
    std::vector<gint> scratch(nodes.size()), path(nodes.size());
    for (auto _ : state) {
        scratch = nodes; // the search overwrites its input
        benchmark::DoNotOptimize(find_path(scratch.data(), 0, target, path.data(), side, side));
    }
}

void board_args(benchmark::internal::Benchmark *b)
{
    for (int side : {9, 20, 99})
        for (int fill : {EMPTY, HALF, WORST})
            b->Args({side, fill});
    b->ArgNames({"side", "fill"});
}

BENCHMARK(BM_DestroyLines)->Apply(board_args);
BENCHMARK(BM_DestroyLinesAfterMove)->Arg(9)->Arg(20)->Arg(99);
BENCHMARK(BM_FindPath)->Apply(board_args)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
