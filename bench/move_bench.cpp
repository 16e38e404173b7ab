// Time per move in the real main window against a real X server, with the
// "Small" theme of the source tree: for a legal move chosen at random (a
// ball and an empty cell it can reach), the time of selecting the ball and
// activating the target cell, which runs the path check, the line check,
// the new turn and the drawing, until the X server has drawn it all. Run
// under Xvfb with a screen that shows the whole 99 x 99 board (see README):
// on a smaller one the view scrolls at every move, which is not what a
// player sees, and the program fails. BM_MovePaired gives the ratio of the
// two sizes from moves made in turns on the same CPUs, so that the machine's
// load weighs on both alike.
#include <benchmark/benchmark.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "bench_game.h"
#include "game.h"
#include "gfx.h"
#include "gfx_turn.h"
#include "mainwin.h"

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

bool view_scrolled = false; // a board did not fit the screen: the figures are not a player's

// Puts a board of side x side cells in force: a new game, or the one saved
// when balls is not NULL; waits until the window has its size and shows the
// board. FALSE, said on standard error, when the board does not fit the
// screen and the view would scroll.
bool show_board(gint side, const std::vector<gint> *balls = NULL, const std::vector<gint> *next = NULL,
                gint score = 0)
{
    const gint old_next = rules_get_next();
    rules_set(side, side, 7, 3, 5);
    reinit_board(balls ? balls->data() : NULL, next ? next->data() : NULL, score, old_next);
    // Let the window take its new size and show the new board.
    pump_events();
    gdk_flush();
    g_usleep(200000);
    pump_events();
    if (mw_get_board_scroller()) {
        GdkScreen *screen = gdk_screen_get_default();
        fprintf(stderr,
                "bench_move: the %d x %d board does not fit the %d x %d screen and its view would scroll "
                "at every move; run it on a larger screen (see README)\n",
                side, side, gdk_screen_get_width(screen), gdk_screen_get_height(screen));
        view_scrolled = true;
        return false;
    }
    return true;
}

// A move's time, in microseconds, those of its phases, and the number of
// requests the program sent the X server for it (the wait for the server
// included).
struct MoveTime {
    double us, game_us, server_us, events_us;
    unsigned long requests;
};

// One random legal move on the board in force, timed; FALSE when there is none.
// pause_us: the time the program then waits, off the clock, before the move,
// as it does between a player's clicks.
bool timed_move(std::mt19937 &rng, guint64 *games, MoveTime *t, gint pause_us = 0)
{
    const gint side = rules_get_width();
    // A move that could fill the board would run the game-over sequence
    // and its name dialog: the game restarts first, off the clock.
    if (game_count_free_cells() <= rules_get_next()) {
        new_game();
        (*games)++;
        gdk_flush();
        pump_events();
    }
    // The choice is the harness's, off the clock too.
    gint from, to;
    if (!choose_move(rng, &from, &to))
        return false;
    if (pause_us > 0)
        g_usleep(gulong(pause_us));
    using clock = std::chrono::steady_clock;
    const auto since = [](clock::time_point t0) {
        return std::chrono::duration<double, std::micro>(clock::now() - t0).count();
    };
    Display *x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    const unsigned long first_request = XNextRequest(x);
    const auto t0 = clock::now();
    activate_cell(from % side, from / side); // select
    activate_cell(to % side, to / side);     // move, line check, new turn, drawing
    t->game_us = since(t0);
    const auto t1 = clock::now();
    gdk_flush();                             // until the X server has drawn it all
    t->server_us = since(t1);
    pump_events();
    t->us = since(t0);
    t->events_us = t->us - t->game_us - t->server_us;
    t->requests = XNextRequest(x) - first_request;
    return true;
}

double median(std::vector<double> &v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_Move(benchmark::State &state)
{
    const gint side = gint(state.range(0));
    if (!show_board(side)) {
        state.SkipWithError("the board does not fit the screen");
        return;
    }
    std::mt19937 rng{unsigned(side)};
    std::vector<double> times, phases[3];
    guint64 games = 0, requests = 0;
    for (auto _ : state) {
        MoveTime t;
        if (!timed_move(rng, &games, &t)) {
            state.SkipWithError("no legal move");
            break;
        }
        state.SetIterationTime(t.us / 1e6);
        times.push_back(t.us);
        requests += t.requests;
        phases[0].push_back(t.game_us);
        phases[1].push_back(t.server_us);
        phases[2].push_back(t.events_us);
    }
    if (!times.empty()) {
        state.counters["median_us"] = median(times);
        state.counters["p90_us"] = times[times.size() * 9 / 10];
        // Where a move's time goes, each phase's median: the game's own work
        // and the requests it sends, the wait for the X server to do them,
        // and the events and idle work GTK has then.
        state.counters["game_us"] = median(phases[0]);
        state.counters["server_us"] = median(phases[1]);
        state.counters["events_us"] = median(phases[2]);
        state.counters["requests"] = double(requests) / double(times.size()); // the mean
    }
    state.counters["new_games"] = double(games);
}

// The two board sizes of the arguments take turns, a block of moves each,
// each size going on with its own game (saved at the end of its block, put
// back at the start of its next); the first moves of a block, while the new
// pixmap and the caches settle, are not counted. Counters: each size's
// median move and its phases, the ratio of the medians, and the median and
// middle half of the ratios of the blocks taken in pairs. Each move comes
// pause_us after the harness has chosen it.
void move_paired(benchmark::State &state, gint pause_us)
{
    const gint sides[2] = {gint(state.range(0)), gint(state.range(1))};
    constexpr gint block_moves = 50, settle_moves = 2;
    struct Game {
        bool started = false;
        std::vector<gint> balls, next;
        gint score = 0;
        std::mt19937 rng;
        std::vector<double> times;  // every counted move
        std::vector<double> phases[3]; // and its phases, as BM_Move's
        std::vector<double> blocks; // the median of each block
    } games[2];
    games[0].rng.seed(unsigned(sides[0]));
    games[1].rng.seed(unsigned(sides[1]));
    guint64 new_games = 0;
    gint turn = 1, in_block = block_moves;
    for (auto _ : state) {
        if (in_block == block_moves) {
            // The other size's turn: this one's game is saved, the other's shown.
            Game &was = games[turn];
            if (was.started) {
                const gint cells = sides[turn] * sides[turn];
                const gint *board = game_board_cells();
                was.balls.assign(board, board + cells);
                was.next.clear();
                for (gint i = 0; i < rules_get_next(); i++)
                    was.next.push_back(next_get(i));
                was.score = game_get_score();
            }
            turn = 1 - turn;
            Game &g = games[turn];
            const bool shown = g.started ? show_board(sides[turn], &g.balls, &g.next, g.score)
                                         : show_board(sides[turn]);
            if (!shown) {
                state.SkipWithError("the board does not fit the screen");
                return;
            }
            g.started = true;
            in_block = 0;
        }
        Game &g = games[turn];
        MoveTime t;
        if (!timed_move(g.rng, &new_games, &t, pause_us)) {
            state.SkipWithError("no legal move");
            return;
        }
        state.SetIterationTime(t.us / 1e6);
        if (in_block >= settle_moves) {
            g.times.push_back(t.us);
            g.phases[0].push_back(t.game_us);
            g.phases[1].push_back(t.server_us);
            g.phases[2].push_back(t.events_us);
            if (in_block == block_moves - 1) {
                std::vector<double> block(g.times.end() - (block_moves - settle_moves), g.times.end());
                g.blocks.push_back(median(block));
            }
        }
        in_block++;
    }
    if (games[0].times.empty() || games[1].times.empty())
        return;
    const double m0 = median(games[0].times), m1 = median(games[1].times);
    std::vector<double> ratios;
    for (size_t i = 0; i < std::min(games[0].blocks.size(), games[1].blocks.size()); i++)
        ratios.push_back(games[1].blocks[i] / games[0].blocks[i]);
    state.counters["median_a_us"] = m0;
    state.counters["median_b_us"] = m1;
    state.counters["ratio_b_a"] = m1 / m0;
    static const char *const phase_names[3] = {"game", "server", "events"};
    for (gint i = 0; i < 3; i++)
        for (gint s = 0; s < 2; s++)
            state.counters[std::string(phase_names[i]) + (s ? "_b_us" : "_a_us")] = median(games[s].phases[i]);
    if (!ratios.empty()) {
        std::sort(ratios.begin(), ratios.end());
        state.counters["pair_ratio"] = ratios[ratios.size() / 2];
        state.counters["pair_ratio_q1"] = ratios[ratios.size() / 4];
        state.counters["pair_ratio_q3"] = ratios[ratios.size() * 3 / 4];
        state.counters["pairs"] = double(ratios.size());
    }
    state.counters["new_games"] = double(new_games);
}

// Moves one after another: between two of them only the harness's choice of
// the next, which on the large board reads the whole board and so takes
// longer than on the small one.
void BM_MovePaired(benchmark::State &state) { move_paired(state, 0); }

// As a player makes them, each after a pause (1 ms here, a player's far
// longer) in which the X server and the program wait: both sizes start every
// move from the same idle state, whatever the harness did before.
void BM_PausedMovePaired(benchmark::State &state) { move_paired(state, gint(state.range(2))); }

} // namespace

BENCHMARK(BM_Move)->Arg(9)->Arg(30)->Arg(99)->Unit(benchmark::kMicrosecond)->UseManualTime()->MinTime(2.0);
// 20 blocks of each size.
BENCHMARK(BM_MovePaired)
    ->Args({9, 99})
    ->ArgNames({"a", "b"})
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(2000);
BENCHMARK(BM_PausedMovePaired)
    ->Args({9, 99, 1000})
    ->ArgNames({"a", "b", "pause_us"})
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime()
    ->Iterations(2000);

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
    return view_scrolled ? 1 : 0;
}
