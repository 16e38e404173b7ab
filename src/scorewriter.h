// scorewriter: the game's side of the score writer: starting the privileged
// child process that alone writes the shared score file, sending it batches
// over its pipe and waiting for its reply, and noticing its death.
#pragma once

#include <glib.h>

#include "scores.h"

// Forks the writer for the installed score file (a fixed path that nothing at
// run time can change); the pipe's writing end, or -1.
gint score_writer_start();
// Sends the table (entries of the rules in force) and the other-rules entries
// given (none are needed: the writer keeps what the file holds, and files
// only the table) as one batch, and waits a bounded time for the writer's
// reply to it. TRUE when the file holds the table's entries: the writer
// said it filed them or, when it gave no answer (it died, or did not answer
// in time), the file read again holds them. FALSE when the writer is known
// to be dead, would refuse the table, or did not file the batch (no lock,
// no room); only a writer that did not answer in time may still file it.
gboolean write_score(const MarlScore *table, const MarlOtherScore *others, gint count);
// TRUE exactly once, on the first call after the writer was found dead.
gboolean score_writer_died();
void score_writer_sigchld(int signo);

// Internal, for tests: the writer for an explicit score file.
gint score_writer_start_with_path(const gchar *score_file);
// Internal, for tests: closes the pipes, waits for the writer to end and
// makes a new start possible; the writer's wait status, or -1 when none was
// running.
gint score_writer_stop();
// Internal, for tests: the writer's process id, or -1.
gint score_writer_pid();
// Internal, for tests: the longest write_score waits for the writer's reply
// (0: the writer's wait for the lock and a rewrite, score_writer_reply_wait).
void score_writer_set_reply_wait(gint64 usec);
