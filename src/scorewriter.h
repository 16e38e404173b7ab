// scorewriter: the game's side of the score writer: starting the privileged
// child process that alone writes the shared score file, sending it batches
// over its pipe and waiting for its reply, and noticing its death.
#pragma once

#include <glib.h>

#include "scores.h"

// Starts the writer, the installed writer program, for the installed score
// file (fixed paths that nothing at run time can change); the pipe's writing
// end, or -1 after saying why on standard output.
gint score_writer_start();
// Sends the table (entries of the rules in force) as one batch, and waits a
// bounded time for the writer's reply to it. The other-rules entries given
// are not sent: the writer keeps what the file holds and files only the
// batch's table. The writer files those of the table's entries that the file
// does not hold as often: a table as read, with results inserted. (The
// game files each result with write_result, which tells a result from an
// entry alike of another game.) TRUE when the file holds the table's
// entries: the writer said it filed them or, when it gave no answer (it
// died, or did not answer in time), the file read again holds them. FALSE
// when the writer is known to be dead, would refuse the table, or did not
// file the batch (no lock, no room, the file full); only a writer that did
// not answer in time may still file it.
gboolean write_score(const MarlScore *table, const MarlOtherScore *others, gint count);
// What became of a result sent to the writer.
enum ScoreResultFate {
    SCORE_RESULT_FILED,      // the file holds it
    SCORE_RESULT_NOT_PLACED, // the file holds ten of its rules set as good or better
    SCORE_RESULT_NOT_FILED,  // not filed now: no writer, no lock in time, no room
    SCORE_RESULT_FILE_FULL,  // the file is at its bound and has no room for it
};
// Sends result, an entry of the rules set rules, as a batch of its own (so
// that it is filed as a new result even when the file holds one alike) and
// waits a bounded time for the reply. Without an answer (the writer died,
// or did not answer in time) it is filed when the file read again holds it.
ScoreResultFate write_result(const MarlScore *result, const gchar *rules);
// Files result, of the rules in force, after the results kept for the
// player (file_kept_results). One that is not filed or finds the file full
// is kept to be tried again: *kept (may be NULL) tells whether it was.
ScoreResultFate file_result(const MarlScore *result, gboolean *kept);
// Files the results kept for the player, in the order they were kept; each
// leaves the player's file of kept results as soon as the writer filed it
// or found it not placed, so none is filed twice. How many stay kept.
gint file_kept_results();

// TRUE exactly once, on the first call after the writer was found dead.
gboolean score_writer_died();
void score_writer_sigchld(int signo);

// Internal, for tests: the writer for an explicit score file.
gint score_writer_start_with_path(const gchar *score_file);
// Internal, for tests: the writer program score_writer_start_with_path runs
// from now (NULL: the installed one). Nothing else (no environment variable)
// changes it, and score_writer_start always runs the installed one.
void score_writer_set_program(const gchar *program);
// Internal, for tests: closes the pipes, waits for the writer to end and
// makes a new start possible; the writer's wait status, or -1 when none was
// running.
gint score_writer_stop();
// Internal, for tests: the writer's process id, or -1.
gint score_writer_pid();
// Internal, for tests: the longest write_score waits for the writer's reply
// (0: the writer's wait for the lock and a rewrite, score_writer_reply_wait).
void score_writer_set_reply_wait(gint64 usec);
// Internal, for tests: the player's file of kept results (NULL: "unfiled-scores"
// in the directory ".quorb" of the home directory).
void scores_set_kept_file(const gchar *path);
