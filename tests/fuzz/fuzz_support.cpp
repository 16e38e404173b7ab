#include "fuzz_support.h"

#include <glib.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::string scratch;

// The runs close the harness's standard error (-close_fd_mask), which would
// swallow the reason of a failed expectation; a copy taken before libFuzzer
// starts stays open for it.
const int report_fd = dup(STDERR_FILENO);

void remove_scratch()
{
    if (!scratch.empty())
        g_remove(scratch.c_str());
}

} // namespace

const std::string &fuzz_scratch_file(const uint8_t *data, size_t size)
{
    if (scratch.empty()) {
        // Memory-backed when there is such a directory: the file is written every run.
        const char *dir = g_file_test("/dev/shm", G_FILE_TEST_IS_DIR) ? "/dev/shm" : g_get_tmp_dir();
        scratch = std::string(dir) + "/quorb-fuzz-" + std::to_string(getpid());
        atexit(remove_scratch);
    }
    FILE *f = fopen(scratch.c_str(), "wb");
    fuzz_check(f != NULL, "cannot write the scratch file");
    fuzz_check(size == 0 || fwrite(data, 1, size, f) == size, "short write to the scratch file");
    fclose(f);
    return scratch;
}

void fuzz_check(bool ok, const char *what)
{
    if (!ok) {
        gchar *line = g_strdup_printf("fuzz expectation failed: %s\n", what);
        const int fd = report_fd >= 0 ? report_fd : STDERR_FILENO;
        if (write(fd, line, strlen(line)) < 0) {
            // Nothing more can be said; the abort below still fails the run.
        }
        g_free(line);
        abort();
    }
}
