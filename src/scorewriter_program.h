// scorewriter_program: the score writer program's start: the checks it
// makes of its arguments, descriptors and privilege before it files anything.
#pragma once

// The writer program's main: argv is the program, the score file and, only
// when it holds no privilege, settings of score_writer_take_setting. It runs
// the writer when its descriptors are those the game's start gives it (a
// pipe's reading end at SCORE_WRITER_IN_FD, a pipe's writing end at
// SCORE_WRITER_REPLY_FD) and, holding a group or user other than its real
// one, when the score file is the installed one and nothing else is asked.
// Otherwise it says so on standard error and returns 1, having touched
// nothing.
int score_writer_program_main(int argc, char **argv);
