// scorewriter: the privileged child process that alone writes the shared
// score file, the pipe that feeds it whole batches, and noticing its death.
#pragma once

#include <glib.h>

#include <string>

#include "scores.h"

// Limits the writer enforces on a batch; anything beyond them drops the
// batch, as does a batch larger than the hard file-size limit. A record the
// checks pass is at most 115 bytes, so a batch of the most records is about
// 11 MB: the writer can hold it, and reading it takes a fraction of a
// second. With ten entries kept per rules set that is room for 10,000 rules
// sets, and the game trims what it sends to these bounds.
#define SCORE_WRITER_MAX_RECORD 1024
#define SCORE_WRITER_MAX_RECORDS 100000

// Forks the writer for the installed score file (a fixed path that nothing at
// run time can change); the pipe's writing end, or -1.
gint score_writer_start();
// Sends the table and the other-rules entries as one batch (as many of the
// other entries, in order, as the writer's bounds leave room for); FALSE when
// the writer is known to be dead, would refuse the table, or the batch could
// not be sent.
gboolean write_score(const MarlScore *table, const MarlOtherScore *others, gint count);
// TRUE exactly once, on the first call after the writer was found dead.
gboolean score_writer_died();
void score_writer_sigchld(int signo);

// TRUE when line (len bytes, no terminator needed) is one score line the
// writer accepts: name, score, date, rules string, one final line feed.
gboolean score_writer_check_record(const gchar *line, gsize len);

// What the writer found on its pipe: a batch to write, a batch refused
// whole, the end of the pipe (also inside a batch), or a record length it
// cannot follow.
enum ScoreBatch { SCORE_BATCH_VALID, SCORE_BATCH_REFUSED, SCORE_BATCH_CLOSED, SCORE_BATCH_OUT_OF_STEP };
// Internal: receives and checks one batch from fd exactly as the writer
// does; *batch (empty before) holds the records of a valid batch.
ScoreBatch score_writer_receive_batch(int fd, std::string *batch);

// Internal: replaces the content of the score file open (read and write) on
// fd with content, such that whenever the process dies the file reads as
// holding every entry of the old or of the new content, each once. Space is
// reserved first; without it the file stays as it was. TRUE when done. For
// tests, max_steps stops the rewrite after that many writes as a death
// would (-1: no limit).
gboolean score_file_replace(int fd, const std::string &content, gint64 max_steps);
// The file size a rewrite from old_len to new_len bytes needs for a while.
guint64 score_file_space_needed(guint64 old_len, guint64 new_len);

// Internal, for tests: the writer for an explicit score file.
gint score_writer_start_with_path(const gchar *score_file);
// Internal, for tests: closes the pipe, waits for the writer to end and makes
// a new start possible; the writer's wait status, or -1 when none was running.
gint score_writer_stop();
// Internal, for tests: the writer's process id, or -1.
gint score_writer_pid();
