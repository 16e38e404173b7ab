// scorewriter_process: how the score writer's process begins: the checks its
// program makes before it files anything, and the set-up that leaves it
// nothing of the game's (descriptors, signals, file-size limit).
#pragma once

#include <glib.h>

// The writer's pipe ends: always these numbers in the writer, whatever the
// game had. The game's start hands them over at these numbers too.
#define SCORE_WRITER_IN_FD 3
#define SCORE_WRITER_REPLY_FD 4

// The writer program's main: argv is the program, the score file and, only
// when it holds no privilege, settings of score_writer_take_setting. It runs
// the writer when its descriptors are those the game's start gives it (a
// pipe's reading end at SCORE_WRITER_IN_FD, a pipe's writing end at
// SCORE_WRITER_REPLY_FD) and, holding a group or user other than its real
// one, when the score file is the installed one and nothing else is asked.
// Otherwise it says so on standard error and returns 1, having touched
// nothing.
int score_writer_program_main(int argc, char **argv);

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
