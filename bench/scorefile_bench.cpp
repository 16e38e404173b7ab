// Filing one result: the writer's merge of a batch into the score file and
// the synced rewrite, on a file of the classic table alone, on one with many
// other rules sets and on one at the bound the writer keeps it to; and the
// game's read of the table from such files. The file lies in the system's
// temporary directory (set TMPDIR to measure another file system).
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

// The classic table and others entries of other rules sets, ten a set.
std::string file_content(int others, std::string *table)
{
    for (int i = 0; i < 10; i++)
        *table += classic_line("Player" + std::to_string(i), 1000 - 10 * i);
    std::string content = *table;
    for (int i = 0; i < others; i++) {
        char line[128];
        g_snprintf(line, sizeof line, "Other%d\t%d\tMon Jan 08 10:00 2024\t%02d%02d%02d0305\n", i, i % 10 + 1,
                   10 + i / 10 % 90, 10 + i / 900 % 90, 7 + i / 81000);
        content += line;
    }
    return content;
}

// A file in a temporary directory of its own, removed with the object.
struct BenchFile {
    gchar *dir = g_dir_make_tmp("quorb-bench-XXXXXX", NULL);
    std::string path = std::string(dir) + "/scores";

    explicit BenchFile(const std::string &content)
    {
        g_file_set_contents(path.c_str(), content.data(), gssize(content.size()), NULL);
    }
    ~BenchFile()
    {
        unlink(path.c_str());
        rmdir(dir);
        g_free(dir);
    }
};

void BM_FileAResult(benchmark::State &state)
{
    std::string table;
    BenchFile file(file_content(int(state.range(0)), &table));
    const int fd = open(file.path.c_str(), O_RDWR);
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
}
BENCHMARK(BM_FileAResult)->Arg(0)->Arg(10000)->Arg(SCORE_FILE_MAX_LINES - 10)->Unit(benchmark::kMillisecond)->UseRealTime();

// The merge alone, without the rewrite's writes and syncs.
void BM_MergeAResult(benchmark::State &state)
{
    std::string table;
    const std::string content = file_content(int(state.range(0)), &table);
    const std::string batch = classic_line("New", 2000) + table;
    for (auto _ : state)
        benchmark::DoNotOptimize(score_file_merge(content, batch));
}
BENCHMARK(BM_MergeAResult)->Arg(SCORE_FILE_MAX_LINES - 10)->Unit(benchmark::kMillisecond)->UseRealTime();

// The game's read: the table alone (start-up, game over, filing) or with
// the other rules sets' entries.
void BM_ReadTheTable(benchmark::State &state)
{
    std::string table;
    BenchFile file(file_content(int(state.range(0)), &table));
    rules_set(9, 9, 7, 3, 5);
    const bool with_others = state.range(1) != 0;
    for (auto _ : state) {
        MarlScore read[MARL_SCORE_SLOTS];
        MarlOtherScore *others = NULL;
        gint count = 0;
        if (!read_score_from(file.path.c_str(), read, with_others ? &others : NULL, &count) || read[0].score != 1000)
            state.SkipWithError("the table does not read");
        free_other_scores(others, count);
    }
}
BENCHMARK(BM_ReadTheTable)->Args({10000, 0})->Args({SCORE_FILE_MAX_LINES - 10, 0})->Args({SCORE_FILE_MAX_LINES - 10, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
