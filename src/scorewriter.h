// scorewriter: the privileged child process that alone writes the shared
// score file, the pipe that feeds it whole batches, and noticing its death.
#pragma once

#include <glib.h>

#include "scores.h"

// Forks the writer for the installed score file; the pipe's writing end, or -1.
gint score_writer_start();
// Sends the table and the other-rules entries as one batch; FALSE when the
// writer is known to be dead.
gboolean write_score(const MarlScore *table, const MarlOtherScore *others, gint count);
// TRUE exactly once, on the first call after the writer was found dead.
gboolean score_writer_died();
void score_writer_sigchld(int signo);

// Internal: the writer for an explicit score file, for tests only.
gint score_writer_start_with_path(const gchar *score_file);
