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
// How many lines the file holds at most (see the score file's design, rule
// 12).
#define SCORE_FILE_MAX_LINES 100000

// Writers take the lock in turn (see the score file's design, rule 13). A
// writer gives up when the lock has been held by the same process this long (one
// rewrite of a file at its bound takes well under a second), at once when
// that process is stopped, and after SCORE_WRITER_QUEUE_WAIT_USEC in all.
#define SCORE_WRITER_LOCK_WAIT_USEC (5 * G_USEC_PER_SEC)
#define SCORE_WRITER_QUEUE_WAIT_USEC (20 * G_USEC_PER_SEC)
// What a rewrite of a file at its bound may take on a slow disk, beyond the
// wait for the lock.
#define SCORE_WRITER_REWRITE_USEC (10 * G_USEC_PER_SEC)

// Replies on the reply pipe, one byte for each batch, in the batches' order:
// not filed (no lock, no room, a batch refused: worth trying again), filed
// (the file holds the batch's result), not placed (the file holds ten
// results of its rules set as good or better, the older first among equals),
// the file full (at its bound, and the batch would need another line).
#define SCORE_REPLY_NOT_FILED '\0'
#define SCORE_REPLY_FILED '\1'
#define SCORE_REPLY_NOT_PLACED '\2'
#define SCORE_REPLY_FILE_FULL '\3'

// The writer process: batches from in, a reply for each to reply, the score
// file at path and its lock file beside it. Nothing it does depends on the
// environment, locale, descriptors or signal set-up the game had. Ends
// with status 0 when the game closes its pipe.
[[noreturn]] void score_writer_child_main(int in, int reply, const char *path);

// The longest the game waits for the reply to a batch: the writer's wait
// for its turn at the lock and a rewrite. A writer that gets its turn later
// than that does not file the batch.
gint64 score_writer_reply_wait();

// What the writer found on its pipe: a batch to file, a batch refused
// whole, the end of the pipe (also inside a batch), or a record length it
// cannot follow.
enum ScoreBatch { SCORE_BATCH_VALID, SCORE_BATCH_REFUSED, SCORE_BATCH_CLOSED, SCORE_BATCH_OUT_OF_STEP };
// Receives and checks one batch from fd; *batch (empty before) holds the
// records of a valid batch.
ScoreBatch score_writer_receive_batch(int fd, std::string *batch);

// What filing batch (checked records) into a file holding old comes to. A
// batch is the result or the table of one rules set, the one of its first
// record; its records of other rules sets are not filed (the game sends
// none: the file holds what it read of them). A batch of one record is one new
// result, filed even when the file holds one like it (two games can file
// the same name, score and minute). In a batch of several, a table as the
// game read it, an entry is new only as far as the batch holds it more
// often than the file. Entries are compared byte for byte in the form the
// reader gives them to the game, and counted as the reader counts them (see
// the score file's design, rules 5 and 6). Per rules set the ten best of the
// file's entries and the batch's (of equal scores the file's are kept
// first); lines that are no entry stay as they are. The batch's rules set
// comes first, best first (of equal scores a new result above older ones),
// then the file's other lines in their order. A batch the bound refuses
// (rule 12) leaves the content old as it is.
enum ScoreMergeOutcome { SCORE_MERGE_FILED, SCORE_MERGE_NOT_PLACED, SCORE_MERGE_FILE_FULL };
struct ScoreMerge {
    std::string content;
    ScoreMergeOutcome outcome; // of a result; a table that fits is filed
};
ScoreMerge score_file_merge_batch(const std::string &old, const std::string &batch);
// The content alone.
std::string score_file_merge(const std::string &old, const std::string &batch);

// Replaces the content of the score file open (read and write, locked) on fd
// with content, in the phases of the score file's design, rules 7 to 11: at
// every moment, and after a power cut at any moment, the file reads as the
// old or the new content. Without room the file stays as it was. TRUE when
// done.
gboolean score_file_replace(int fd, const std::string &content);
// The file size a rewrite from old_len to new_len bytes needs for a while.
guint64 score_file_space_needed(guint64 old_len, guint64 new_len);

// Internal, for tests: how long writers started from now wait for a lock
// held by one process (SCORE_WRITER_LOCK_WAIT_USEC); they wait for their
// turn for the longer of that and SCORE_WRITER_QUEUE_WAIT_USEC.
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
// Internal, for tests: the lock wait and death step set for writers started
// from now, where they differ from a writer's own, as settings of the writer
// program ("lock-wait=N", "death-step=N"; see score_writer_program_main).
std::vector<std::string> score_writer_settings();
