// The score writer's program of the fault-injection build: its system calls
// go through the shim, and it fails those armed in the test process when it
// was started (the shim's wrapper of posix_spawn passes them on as
// arguments, which this main takes before the writer's own checks).
#include <vector>

#include "fault_shim.h"
#include "scorewriter_program.h"

int main(int argc, char **argv)
{
    std::vector<char *> rest;
    for (int i = 0; i < argc; i++)
        if (i == 0 || !fault_take_arg(argv[i]))
            rest.push_back(argv[i]);
    const int count = int(rest.size());
    rest.push_back(nullptr);
    return score_writer_program_main(count, rest.data());
}
