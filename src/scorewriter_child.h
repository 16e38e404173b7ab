// scorewriter_child: the code that only the privileged score writer process
// runs: receiving and checking batches, merging them into the score file
// under the lock, the rewrite that no kill or power cut can spoil, replies.
#pragma once

#include <glib.h>

#include <string>
#include <vector>

#include "scoreline.h"

// Limits the writer enforces on a batch; anything beyond them refuses the
// batch. A record the checks pass is at most 115 bytes, so a batch of the
// most records is about 11 MB: the writer can hold it, and reading it takes
// a fraction of a second.
#define SCORE_WRITER_MAX_RECORD MARL_SCORE_MAX_RECORD
#define SCORE_WRITER_MAX_RECORDS 100000
// How many entries of each rules set the file keeps.
#define SCORE_WRITER_KEPT 10
// How many lines the file keeps at most: a rewrite drops those beyond, from
// the end of the file, where the rules sets filed least recently stand.
#define SCORE_FILE_MAX_LINES 100000

// How long a writer waits for the lock: long enough for the writers queued
// before it to rewrite a file at its bound on a slow machine.
#define SCORE_WRITER_LOCK_WAIT_USEC (5 * G_USEC_PER_SEC)
// What a rewrite of a file at its bound may take on a slow disk, beyond the
// wait for the lock.
#define SCORE_WRITER_REWRITE_USEC (10 * G_USEC_PER_SEC)

// Replies on the reply pipe, one byte for each batch, in the batches' order.
#define SCORE_REPLY_NOT_FILED '\0'
#define SCORE_REPLY_FILED '\1'

// The writer process: batches from in, a reply for each to reply, the score
// file at path and its lock file beside it. Nothing it does depends on the
// environment, locale, descriptors or signal set-up the game had. Ends
// with status 0 when the game closes its pipe.
[[noreturn]] void score_writer_child_main(int in, int reply, const char *path);

// The longest the game waits for the reply to a batch: the writer's wait
// for the lock and a rewrite.
gint64 score_writer_reply_wait();

// What the writer found on its pipe: a batch to file, a batch refused
// whole, the end of the pipe (also inside a batch), or a record length it
// cannot follow.
enum ScoreBatch { SCORE_BATCH_VALID, SCORE_BATCH_REFUSED, SCORE_BATCH_CLOSED, SCORE_BATCH_OUT_OF_STEP };
// Receives and checks one batch from fd; *batch (empty before) holds the
// records of a valid batch.
ScoreBatch score_writer_receive_batch(int fd, std::string *batch);

// The new content of a file holding old when batch (checked records) is
// filed. A batch is the table of one rules set, the one of its first
// record; its records of other rules sets are not filed (they are entries
// the game read, which the file holds). Entries are compared byte for byte
// in the form the reader gives them to the game, each entry once. Per rules
// set the ten best of the file's entries and the batch's (of equal scores
// the file's are kept first); lines that are no entry stay as they are. The
// batch's rules set comes first, best first (of equal scores a new result
// above older ones), then the file's other lines in their order, at most
// SCORE_FILE_MAX_LINES lines in all.
std::string score_file_merge(const std::string &old, const std::string &batch);

// Replaces the content of the score file open (read and write, locked) on fd
// with content. At every moment, and after a power cut at any moment, the
// file reads as holding every entry of the old or the new content at least
// once and no other; an entry held twice reads as one. Space is reserved
// first; without it the file stays as it was. TRUE when done.
gboolean score_file_replace(int fd, const std::string &content);
// The file size a rewrite from old_len to new_len bytes needs for a while.
guint64 score_file_space_needed(guint64 old_len, guint64 new_len);

// Internal, for tests: how long writers started from now wait for the lock.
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
// Internal, for tests: writers started from now kill themselves (SIGKILL)
// before step n of their next rewrite (-1: never).
void score_writer_set_death_step(gint64 n);
