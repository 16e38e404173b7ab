// Plays a running quorb (already started by the caller, under any user) to a
// result in the hall of fame: it reads the board from the screen, makes one
// move that completes a line, then fills the board with moves that make
// none, and at game over files the name offered in the name entry with
// Return. It ends with status 0 once the hall of fame window shows, 1 on a
// failure or after the time-out. With "kept" after the rules it ends with
// status 0 once a message box shows instead (the result could not be filed
// and is kept), and 1 should the hall of fame show.
//
//   quorb_fame_player PID THEMEDIR WIDTH HEIGHT LINE [kept]
//
// The rules given must be those the game plays (from its preferences file).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver.h"

int main(int argc, char **argv)
{
    if (argc != 6 && !(argc == 7 && std::string(argv[6]) == "kept")) {
        fprintf(stderr, "usage: quorb_fame_player PID THEMEDIR WIDTH HEIGHT LINE [kept]\n");
        return 2;
    }
    const bool kept = argc == 7;
    GameOnScreen g;
    g.pid = pid_t(atoi(argv[1]));
    g.width = atoi(argv[3]);
    g.height = atoi(argv[4]);
    const int line = atoi(argv[5]);
    ThemePictures theme;
    std::string error;
    if (!load_theme_pictures(argv[2], 0x666666, &theme, &error)) {
        fprintf(stderr, "quorb_fame_player: %s\n", error.c_str());
        return 1;
    }
    g.theme = &theme;
    g.dpy = x_open();
    if (!g.dpy) {
        fprintf(stderr, "quorb_fame_player: no X display\n");
        return 1;
    }

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool scored = false, filed = false;
    int moves = 0;
    auto confirmed = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < end) {
        if (filed && kept) {
            if (g.window_named("quorb") != None) {
                const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - confirmed);
                printf("quorb_fame_player: %d moves, a message shows %lld ms after the name was confirmed\n", moves,
                       (long long)ms.count());
                return 0;
            }
            if (g.window_named("quorb-scores") != None) {
                fprintf(stderr, "quorb_fame_player: the hall of fame shows a result that was to be kept\n");
                return 1;
            }
        } else if (filed) {
            if (g.window_named("quorb-scores") != None) {
                printf("quorb_fame_player: %d moves, the hall of fame shows the result\n", moves);
                return 0;
            }
        } else if (Window name = g.window_named("quorb_Inputname")) {
            // Return takes the name the entry offers.
            if (xdotool({"windowfocus", "--sync", std::to_string(name)}) && xdotool({"key", "Return"})) {
                filed = true;
                confirmed = std::chrono::steady_clock::now();
            }
        } else if (g.main != None || g.locate()) {
            Board b;
            if (still_colours(g.seen(), &b)) {
                // A line first, then none.
                const Move m = first_move(b, g.width, line, !scored);
                if (m.from >= 0 && g.click(m.from)) {
                    // Selected once its cell shows the ball jumping.
                    wait_for(3000, [&] {
                        const std::vector<CellSeen> cells = g.seen();
                        return size_t(m.from) < cells.size() && cells[size_t(m.from)].jumping;
                    });
                    g.click(m.to);
                    moves++;
                    // Until the board shows the outcome of the move.
                    Board after;
                    for (int i = 0; i < 40 && (!still_colours(g.seen(), &after) || after == b); i++)
                        sleep_ms(50);
                    if (has_line(after_move(b, m), g.width, line) && after.size() == b.size()
                        && ball_count(after) < ball_count(b))
                        scored = true;
                    continue;
                }
            } else if (!g.locate()) {
                g.main = None;
            }
        }
        sleep_ms(100);
    }
    fprintf(stderr, "quorb_fame_player: no hall of fame after %d moves (%s)\n", moves,
            scored ? "a line was scored" : "no line scored");
    return 1;
}
