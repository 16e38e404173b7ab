// Failures put into the system calls of the code under test: the test
// binary is linked with -Wl,--wrap for each call of fault_calls.h, so that the game's
// objects reach these wrappers, which pass every call through unless a
// test has armed a failure for it. Forked children inherit what is armed at
// the fork; the score writer's program of this build (fault/writer/main.cpp)
// gets what is armed when it is started, from the wrapper of posix_spawn.
#pragma once

#include <functional>

#include "fault_calls.h"

enum FaultCall {
#define FAULT_VALUE(value, call, result, parameters) FAULT_##value,
    FAULT_WRAPPED_CALLS(FAULT_VALUE)
#undef FAULT_VALUE
    FAULT_CALLS
};

// The calls of that kind, after skip that pass, fail with err, times of them
// (-1: every one), on descriptor fd only when fd is not -1. An err of 0
// only counts the calls (and ends a runaway loop); an err of -1 ends each
// call as a runaway's would: a read then meets an early end of file.
void fault_arm(FaultCall call, int err, int skip = 0, int times = 1, int fd = -1);
// Reads and writes of more than one byte (read, pread, write, pwrite) move
// all but the last byte, which takes a call of its own.
void fault_short_transfers(bool on);
// Runs after the next pread that returns data, once.
void fault_after_pread(std::function<void()> then);
// Takes one argument that the wrapper of posix_spawn added for a program
// of this build (what was armed, and the short transfers); FALSE for any
// other argument.
bool fault_take_arg(const char *arg);
// Back to plain calls, the counts at 0.
void fault_clear();
// Calls of that kind since the last clear (made with the fd armed, if one
// was), failed or not.
int fault_calls(FaultCall call);
// An armed call made this often has looped: from then on it ends the loop
// (reads give 0 with errno 0, writes 0, other calls go through).
constexpr int fault_runaway = 1000;
