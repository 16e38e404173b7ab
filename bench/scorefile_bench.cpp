// Filing one result: the writer's merge of a batch into the score file and
// the synced rewrite, on a file of the classic table alone and on one with
// many other rules sets. The file lies in the system's temporary directory
// (set TMPDIR to measure another file system).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "game.h"
#include "scores.h"
#include "scorewriter_child.h"

namespace {

std::string classic_line(const std::string &name, int score)
{
    return name + "\t" + std::to_string(score) + "\tMon Jan 08 10:00 2024\t0909070305\n";
}

void BM_FileAResult(benchmark::State &state)
{
    const int others = int(state.range(0));
    std::string table;
    for (int i = 0; i < 10; i++)
        table += classic_line("Player" + std::to_string(i), 1000 - 10 * i);
    std::string content = table;
    for (int i = 0; i < others; i++) {
        char line[128];
        g_snprintf(line, sizeof line, "Other%d\t%d\tMon Jan 08 10:00 2024\t%02d%02d070305\n", i, i % 10 + 1,
                   10 + i / 10 % 90, 10 + i / 900);
        content += line;
    }
    gchar *dir = g_dir_make_tmp("quorb-bench-XXXXXX", NULL);
    const std::string path = std::string(dir) + "/scores";
    g_file_set_contents(path.c_str(), content.data(), gssize(content.size()), NULL);
    const int fd = open(path.c_str(), O_RDWR);
    std::string old;
    int round = 0;
    for (auto _ : state) {
        // A new result each time, so that every pass rewrites the file.
        const std::string batch = classic_line("New" + std::to_string(round), 2000 + round) + table;
        round++;
        old.resize(size_t(lseek(fd, 0, SEEK_END)));
        if (pread(fd, old.data(), old.size(), 0) != ssize_t(old.size()))
            state.SkipWithError("cannot read the file");
        if (!score_file_replace(fd, score_file_merge(old, batch)))
            state.SkipWithError("the rewrite failed");
    }
    close(fd);
    unlink(path.c_str());
    rmdir(dir);
    g_free(dir);
}
BENCHMARK(BM_FileAResult)->Arg(0)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
