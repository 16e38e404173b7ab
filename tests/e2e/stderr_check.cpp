// Checks what the installed program wrote on its standard error, for the
// shell-driven end-to-end tests: the same rule as the driver's.
// Usage: quorb_e2e_stderr_check FILE. Status 0 when FILE holds no warning,
// critical or failed assertion; else 1, each such line on standard error.
#include <glib.h>

#include <cstdio>
#include <string>

#include "driver.h"
#include "tempdir.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    // A program that never wrote may have left no file.
    const std::string text = g_file_test(argv[1], G_FILE_TEST_EXISTS) ? file_contents(argv[1]) : "";
    int status = 0;
    for (const std::string &line : stderr_faults(text)) {
        fprintf(stderr, "quorb wrote on its standard error: %s\n", line.c_str());
        status = 1;
    }
    return status;
}
