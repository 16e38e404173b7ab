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
    std::vector<double> times, phases[3];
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
        using clock = std::chrono::steady_clock;
        const auto since = [](clock::time_point t) {
            return std::chrono::duration<double, std::micro>(clock::now() - t).count();
        };
        const auto t0 = clock::now();
        activate_cell(from % side, from / side); // select
        activate_cell(to % side, to / side);     // move, line check, new turn, drawing
        const double game_us = since(t0);
        const auto t1 = clock::now();
        gdk_flush();                             // until the X server has drawn it all
        const double server_us = since(t1);
        pump_events();
        const double us = since(t0);
        state.SetIterationTime(us / 1e6);
        times.push_back(us);
        phases[0].push_back(game_us);
        phases[1].push_back(server_us);
        phases[2].push_back(us - game_us - server_us);
    }
    const auto median = [](std::vector<double> &v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    if (!times.empty()) {
        state.counters["median_us"] = median(times);
        state.counters["p90_us"] = times[times.size() * 9 / 10];
        // Where a move's time goes, each phase's median: the game's own work
        // and the requests it sends, the wait for the X server to do them,
        // and the events and idle work GTK has then.
        state.counters["game_us"] = median(phases[0]);
        state.counters["server_us"] = median(phases[1]);
        state.counters["events_us"] = median(phases[2]);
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
