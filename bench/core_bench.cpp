// Line removal and path search on small, medium and the largest boards; the
// path search also against plain breadth-first searches on the same boards.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "game.h"
#include "path.h"
#include "path_boards.h"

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

using Search = gint (*)(gint *, gint, gint, gint *, gint, gint);

void run_search(benchmark::State &state, Search search)
{
    const gint side = gint(state.range(0));
    const Fill fill = Fill(state.range(1));
    std::vector<gint> nodes;
    gint target;
    path_board(side, fill == EMPTY ? PathBoard::Empty : fill == HALF ? PathBoard::Half : PathBoard::Maze, nodes,
               &target);
    std::vector<gint> scratch(nodes.size()), path(nodes.size());
    for (auto _ : state) {
        scratch = nodes; // the search overwrites its input
        benchmark::DoNotOptimize(search(scratch.data(), 0, target, path.data(), side, side));
    }
}

void BM_FindPath(benchmark::State &state) { run_search(state, find_path); }
void BM_PlainBfs(benchmark::State &state) { run_search(state, plain_bfs); }
void BM_PlainBfsDividing(benchmark::State &state) { run_search(state, plain_bfs_dividing); }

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
BENCHMARK(BM_PlainBfs)->Apply(board_args)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainBfsDividing)->Apply(board_args)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
