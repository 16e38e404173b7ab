// The score writer's receiving, checking and merging of batches, the code
// the writer process runs, fed any bytes through a pipe: whatever a batch it
// accepts holds is score lines it accepts one by one, and merging it into a
// file gives lines it accepts (or the file's own), which a second merge of
// the same table (a batch of several records) leaves as they are, and of a
// single result (a new result each time it is sent) a merge of nothing.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "fuzz_support.h"
#include "scorewriter_child.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Written whole before it is read, so the input must fit the pipe.
    if (size > 60000)
        return 0;
    int fds[2];
    fuzz_check(pipe2(fds, O_CLOEXEC) == 0, "no pipe");
    fuzz_check(size == 0 || write(fds[1], data, size) == ssize_t(size), "short write to the pipe");
    close(fds[1]);
    for (;;) {
        std::string batch;
        const ScoreBatch got = score_writer_receive_batch(fds[0], &batch);
        if (got == SCORE_BATCH_CLOSED || got == SCORE_BATCH_OUT_OF_STEP)
            break;
        if (got == SCORE_BATCH_REFUSED) {
            fuzz_check(batch.empty(), "a refused batch keeps records");
            continue;
        }
        for (size_t start = 0; start < batch.size();) {
            const size_t end = batch.find('\n', start);
            fuzz_check(end != std::string::npos, "a batch ends inside a line");
            fuzz_check(score_line_check(batch.data() + start, end + 1 - start),
                       "a batch holds a line the checks refuse");
            start = end + 1;
        }
        static const std::string file = "Ann\t300\tMon Jan 08 10:00 2024\t0909070305\n"
                                        "odd line\nBo\t7\td\t1009070305\nCy\t5\td\n";
        const std::string merged = score_file_merge(file, batch);
        for (size_t start = 0; start < merged.size();) {
            const size_t end = merged.find('\n', start);
            fuzz_check(end != std::string::npos, "a merge ends inside a line");
            fuzz_check(score_line_check(merged.data() + start, end + 1 - start)
                           || merged.compare(start, end + 1 - start, "odd line\n") == 0,
                       "a merge holds a line that is neither a record nor the file's");
            start = end + 1;
        }
        const bool one_result = !batch.empty() && batch.find('\n') + 1 == batch.size();
        fuzz_check(score_file_merge(merged, one_result ? std::string() : batch) == merged,
                   "a second merge of the batch changes the file");
    }
    close(fds[0]);
    return 0;
}
