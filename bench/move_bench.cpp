// Time per move in the real main window against a real X server, with the
// "Small" theme of the source tree: for a legal move chosen at random (a
// ball and an empty cell it can reach), the time of selecting the ball and
// activating the target cell, which runs the path check, the line check,
// the new turn and the drawing, until the X server has drawn it all. Run under Xvfb with a screen that shows the whole
// 99 x 99 board (see README).
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <random>
#include <vector>

#include "bench_game.h"
#include "game.h"
#include "gfx.h"
#include "gfx_turn.h"

namespace {

void pump_events()
{
    while (gtk_events_pending())
        gtk_main_iteration_do(FALSE);
}

// A random empty cell and a random one of the balls that can reach it (the
// balls next to the empty cells joined to it); FALSE when there is none.
bool choose_move(std::mt19937 &rng, gint *from, gint *to)
{
    const gint width = rules_get_width(), height = rules_get_height(), cells = width * height;
    std::vector<gint> empty;
    for (gint n = 0; n < cells; n++)
        if (board_get_at_node(n) == 0)
            empty.push_back(n);
    std::shuffle(empty.begin(), empty.end(), rng);
    std::vector<char> seen(static_cast<size_t>(cells));
    std::vector<gint> balls;
    for (gint t : empty) {
        std::fill(seen.begin(), seen.end(), 0);
        balls.clear();
        std::deque<gint> todo{t};
        seen[size_t(t)] = 1;
        while (!todo.empty()) {
            const gint n = todo.front();
            todo.pop_front();
            const gint x = n % width, y = n / width;
            const gint next[4] = {x > 0 ? n - 1 : -1, x < width - 1 ? n + 1 : -1,
                                  y > 0 ? n - width : -1, y < height - 1 ? n + width : -1};
            for (gint m : next) {
                if (m < 0 || seen[size_t(m)])
                    continue;
                seen[size_t(m)] = 1;
                if (board_get_at_node(m) == 0)
                    todo.push_back(m);
                else
                    balls.push_back(m);
            }
        }
        if (!balls.empty()) {
            *from = balls[rng() % balls.size()];
            *to = t;
            return true;
        }
    }
    return false;
}

void BM_Move(benchmark::State &state)
{
    const gint side = gint(state.range(0));
    const gint old_next = rules_get_next();
    rules_set(side, side, 7, 3, 5);
    reinit_board(NULL, NULL, 0, old_next);
    // Let the window take its new size and show the new board.
    pump_events();
    gdk_flush();
    g_usleep(200000);
    pump_events();

    std::mt19937 rng{unsigned(side)};
    std::vector<double> times;
    guint64 games = 0;
    for (auto _ : state) {
        // A move that could fill the board would run the game-over sequence
        // and its name dialog: the game restarts first, off the clock.
        if (game_count_free_cells() <= rules_get_next()) {
            new_game();
            games++;
            gdk_flush();
            pump_events();
        }
        // The choice is the harness's, off the clock too.
        gint from, to;
        if (!choose_move(rng, &from, &to)) {
            state.SkipWithError("no legal move");
            break;
        }
        const auto t0 = std::chrono::steady_clock::now();
        activate_cell(from % side, from / side); // select
        activate_cell(to % side, to / side);     // move, line check, new turn, drawing
        gdk_flush();                             // until the X server has drawn it all
        pump_events();
        const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        state.SetIterationTime(us / 1e6);
        times.push_back(us);
    }
    if (!times.empty()) {
        std::sort(times.begin(), times.end());
        state.counters["median_us"] = times[times.size() / 2];
        state.counters["p90_us"] = times[times.size() * 9 / 10];
    }
    state.counters["new_games"] = double(games);
}

} // namespace

BENCHMARK(BM_Move)->Arg(9)->Arg(30)->Arg(99)->Unit(benchmark::kMicrosecond)->UseManualTime()->MinTime(2.0);

int main(int argc, char **argv)
{
    gtk_init(&argc, &argv);
    benchmark::Initialize(&argc, argv);

    const TempDir dir("quorb-bench-XXXXXX");
    if (!bench_first_game("Small", dir))
        return 1;
    pump_events();

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
