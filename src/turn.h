// turn: the rules of play over the game state of game.h: a turn's balls,
// a move, the removal and its score, game over, a new game, undo and the
// rebuild for new rules or a loaded game. rand() is its only chance; it
// keeps no state and draws nothing: the drawing side calls in, then shows.
#pragma once

#include <glib.h>

// What a turn or a move did, for the side that shows it.
struct TurnOutcome {
    gint removed;         // balls the move's lines took, scored (a turn's go unscored)
    gboolean placed;      // a turn placed balls and drew new next colours
    gboolean cleared;     // a turn's removal left the board empty, every ball gone once
    gboolean game_over;   // a turn found too few free cells; the board is as it was
    gboolean earns_place; // with game_over: the score earns a place in the hall of fame
};

// A random integer in 0..n-1: n * rand() / 2^31.
gint turn_random_below(gint n);

// One turn placing at least count balls (at least next): first_time gives
// them random colours and removes nothing after; otherwise they take the
// next colours, new ones are drawn and the lines they make go unscored. A
// board left empty gets the turn again. When the free cells do not leave
// one over, nothing is placed and the game is over. Starts the turn's clock.
TurnOutcome turn_play(gint count, gboolean first_time);

// Removes every line; when count_score, the removal scores (turn_set_score).
// The number of balls removed.
gint turn_destroy_lines(gboolean count_score);
// The points of a removal of removed balls under the rules and preferences
// in force: 2d + 2(n - d)^2 + 1, one less while the next colours are shown.
gint turn_removal_points(gint removed);
// Sets the score, raising the best score when it is passed.
void turn_set_score(gint score);

// Whether score earns a place in a hall of fame whose tenth score is tenth
// (0 while there are fewer than ten): a score above it.
gboolean turn_earns_place(gint score, gint tenth);
// The same against the score file's table of the rules in force; a file
// that cannot be read has room for any score.
gboolean turn_score_earns_place(gint score);

// Whether the ball at source can go to the empty target: a chain of
// orthogonal steps through empty cells joins them.
gboolean is_reachable(gint source, gint target);
// Moves the ball at source to the empty target on the board; the route must
// be free, else it is a programming error that stops the program.
void turn_move_ball(gint source, gint target);
// A whole move, reachable as is_reachable says: the undo snapshot, the ball
// moved (then moved_shown, when given, with source and target), the removal
// it makes and its score, and when it removes nothing the next turn; the
// turn's clock starts again.
TurnOutcome turn_move(gint source, gint target, void (*moved_shown)(gint source, gint target));

// Takes back the last move, once: the snapshot is restored and forgotten.
// FALSE when there was none.
gboolean turn_undo();
// A new game under the rules in force: empty board, score 0, no snapshot,
// the first turn played. The best score stays.
void turn_new_game();
// The game rebuilt for the rules now in force, next and destroy first
// fitted to the board: a loaded game (balls and nextballs, laid out for the
// rules; the caller keeps them) with its score, else a new game. The best
// score is the greater of score and the score file's best for the rules.
void turn_rebuild(const gint *balls, const gint *nextballs, gint score);
