// scorewriter_child: the code that only the privileged score writer process
// runs: receiving and checking batches, merging them into the score file
// under its lock, the rewrite that no kill or power cut can spoil, replies.
#pragma once

#include <glib.h>

#include <string>
#include <vector>

// Limits the writer enforces on a batch; anything beyond them refuses the
// batch. A record the checks pass is at most 115 bytes, so a batch of the
// most records is about 11 MB: the writer can hold it, and reading it takes
// a fraction of a second.
#define SCORE_WRITER_MAX_RECORD 1024
#define SCORE_WRITER_MAX_RECORDS 100000
// How many entries of each rules set the file keeps.
#define SCORE_WRITER_KEPT MARL_SCORE_SLOTS

// Replies on the reply pipe, one byte for each batch, in the batches' order.
#define SCORE_REPLY_NOT_FILED '\0'
#define SCORE_REPLY_FILED '\1'

// The writer process: batches from in, a reply for each to reply, the score
// file at path. Ends with status 0 when the game closes its pipe.
[[noreturn]] void score_writer_child_main(int in, int reply, const char *path);

// TRUE when line (len bytes, no terminator needed) is one score line the
// writer accepts: name, score, date, rules string, one final line feed.
gboolean score_writer_check_record(const gchar *line, gsize len);

// What the writer found on its pipe: a batch to file, a batch refused
// whole, the end of the pipe (also inside a batch), or a record length it
// cannot follow.
enum ScoreBatch { SCORE_BATCH_VALID, SCORE_BATCH_REFUSED, SCORE_BATCH_CLOSED, SCORE_BATCH_OUT_OF_STEP };
// Receives and checks one batch from fd; *batch (empty before) holds the
// records of a valid batch.
ScoreBatch score_writer_receive_batch(int fd, std::string *batch);

// The new content of a file holding old when batch (checked records) is
// filed: per rules set the ten best of the file's entries and the batch's
// (compared as the reader gives them to the game; of equal scores the file's
// are kept first), each entry once; lines that are no entry stay as they
// are. The batch's rules set comes first, best first (of equal scores a new
// result above older ones), then the file's other lines in their order,
// then the batch's new entries of other rules sets.
std::string score_file_merge(const std::string &old, const std::string &batch);

// Replaces the content of the score file open (read and write, locked) on fd
// with content. At every moment, and after a power cut at any moment, the
// file reads as holding every entry of the old or the new content at least
// once and no other; an entry held twice is held once after the next
// rewrite. Space is reserved first; without it the file stays as it was.
// TRUE when done.
gboolean score_file_replace(int fd, const std::string &content);
// The file size a rewrite from old_len to new_len bytes needs for a while.
guint64 score_file_space_needed(guint64 old_len, guint64 new_len);

// Internal, for tests: how long writers started from now wait for the lock
// (5 s unless set).
void score_writer_set_lock_wait(gint64 usec);

// Internal, for tests: what a rewrite does to the file, step by step.
enum ScoreFileOpKind { SCORE_OP_WRITE, SCORE_OP_ALLOCATE, SCORE_OP_TRUNCATE, SCORE_OP_SYNC };
struct ScoreFileOp {
    ScoreFileOpKind kind;
    guint64 offset; // write: where; allocate, truncate: the size
    std::string bytes; // write: what
};
// Internal, for tests: rewrites record their steps into ops (NULL: not),
// and stop after max_steps of them as a death would (-1: no limit).
void score_file_set_test_hooks(std::vector<ScoreFileOp> *ops, gint64 max_steps);
