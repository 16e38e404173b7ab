// scorewriter_process: the set-up that leaves the score writer's process
// nothing of the game's (descriptors, signals, file-size limit), and the
// descriptor numbers its pipe ends have.
#pragma once

#include <glib.h>

// The writer's pipe ends: always these numbers in the writer, whatever the
// game had. The game's start hands them over at these numbers too.
#define SCORE_WRITER_IN_FD 3
#define SCORE_WRITER_REPLY_FD 4

// The writer keeps nothing of the game's but its two pipe ends, moved to
// the fixed numbers above, and the standard streams (opened on /dev/null
// where the game had none, so that the score file can never get their
// numbers). Ends the process with status 1 when it cannot.
void score_writer_take_fixed_fds(int in, int reply);
// Whatever the game inherited or set (ignored or caught signals, a blocked
// mask) is undone, the C library's own signals too; the writer is only ever
// stopped by a signal's default.
void score_writer_reset_signals();
// A soft file-size limit the player set must not cut the shared file.
void score_writer_raise_file_size_limit();
