// fuzz_support: what the harnesses share: a scratch file per process that
// holds the input of the current run, for readers that take a path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Writes data to this process's scratch file (the same path every run) and
// gives its path; the file is removed when the process ends.
const std::string &fuzz_scratch_file(const uint8_t *data, size_t size);

// Ends the run with a message when an expectation of the harness fails, so
// that libFuzzer keeps the input as a crash.
void fuzz_check(bool ok, const char *what);
