// The saved game reader on any bytes as a save in a directory of its own:
// what it accepts is within the game's limits, labels and lists as the one
// save there, and written back reads as the same game; what it refuses is
// not listed.
#include <glib.h>
#include <glib/gstdio.h>
#include <errno.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "game.h"
#include "savegame.h"

namespace {

// A name as the writer makes them, far from the clock's time now, so that
// a save written back never takes it.
constexpr char kName[] = "2024-05-17-203015.sav";
constexpr char kLabelDate[] = "17.05.2024 20:30:15";

struct Dirs {
    std::string read, write;
};

void remove_tree(const std::string &dir)
{
    if (GDir *d = g_dir_open(dir.c_str(), 0, NULL)) {
        while (const gchar *name = g_dir_read_name(d))
            g_remove((dir + "/" + name).c_str());
        g_dir_close(d);
    }
    g_rmdir(dir.c_str());
}

Dirs *dirs;

void remove_dirs()
{
    remove_tree(dirs->read);
    remove_tree(dirs->write);
}

// Two directories of this process, memory-backed where possible: one holding
// the input as the only save, one for writing it back.
const Dirs &scratch_dirs()
{
    if (!dirs) {
        const char *tmp = g_file_test("/dev/shm", G_FILE_TEST_IS_DIR) ? "/dev/shm" : g_get_tmp_dir();
        dirs = new Dirs;
        for (std::string *d : {&dirs->read, &dirs->write}) {
            std::string templ = std::string(tmp) + "/quorb-fuzz-save-XXXXXX";
            fuzz_check(g_mkdtemp(templ.data()) != NULL, "cannot make a scratch directory");
            *d = templ;
        }
        atexit(remove_dirs);
    }
    return *dirs;
}

struct Read {
    std::string rules;
    gint score;
    std::vector<gint> board, next;
    bool operator==(const Read &) const = default;
};

bool read_save(const std::string &path, Read *out)
{
    gchar *rules;
    gint score, *board, *next;
    if (!saved_game_read(path.c_str(), &rules, &score, &board, &next))
        return false;
    gint w, h, c, n, d;
    fuzz_check(rules_get_from_str(rules, &w, &h, &c, &n, &d), "the rules read do not check");
    const MarlGameRules lo = rules_get_lowest(), hi = rules_get_highest();
    fuzz_check(w >= lo.width && w <= hi.width && h >= lo.height && h <= hi.height && c >= lo.colors
                   && c <= hi.colors && n >= lo.next && n <= hi.next && d >= lo.destroy
                   && d <= hi.destroy,
               "rules beyond the game's limits");
    *out = {rules, score, std::vector<gint>(board, board + w * h), std::vector<gint>(next, next + n)};
    for (const std::vector<gint> *values : {&out->board, &out->next})
        for (gint v : *values)
            fuzz_check(v >= 0 && v <= c, "a cell or next colour beyond the colours");
    g_free(rules);
    g_free(board);
    g_free(next);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Dirs &d = scratch_dirs();
    const std::string path = d.read + "/" + kName;
    FILE *f = fopen(path.c_str(), "wb");
    fuzz_check(f != NULL, "cannot write the input");
    fuzz_check(size == 0 || fwrite(data, 1, size, f) == size, "short write of the input");
    fclose(f);

    Read got;
    const bool ok = read_save(path, &got);

    gchar *label = saved_game_label(kName, d.read.c_str());
    fuzz_check((label != NULL) == ok, "labelled and read disagree");
    if (label) {
        const std::string want = std::string(kLabelDate) + " (" + std::to_string(got.score) + ")";
        fuzz_check(want == label, "the label is not date and score");
    }
    MarlSavedGame *list = NULL;
    const gint count = saved_games_list_in(d.read.c_str(), &list);
    fuzz_check(count == (ok ? 1 : 0), "the listing does not hold exactly the readable save");
    if (count == 1)
        fuzz_check(list[0].path == path && label && g_strcmp0(list[0].label, label) == 0,
                   "the listing differs from the label");
    saved_games_list_free(list, count);
    g_free(label);

    if (ok) {
        // The score field holds ten characters, a minus sign included.
        const bool fits = got.score >= -999999999;
        gchar *failed = saved_game_write_in(d.write.c_str(), got.rules.c_str(), got.score, got.board.data(),
                                            got.next.data(), NULL);
        fuzz_check((failed == NULL) == fits, fits ? "writing back failed" : "a score too low was written");
        if (failed) {
            fuzz_check(errno == EINVAL, "a score too low fails otherwise than as invalid");
            fuzz_check(!g_file_test(failed, G_FILE_TEST_EXISTS), "a failed write left its file");
            g_free(failed);
        }
        GDir *dir = g_dir_open(d.write.c_str(), 0, NULL);
        fuzz_check(dir != NULL, "cannot list the written save");
        int files = 0;
        while (const gchar *name = g_dir_read_name(dir)) {
            files++;
            const std::string written = d.write + "/" + name;
            Read again;
            fuzz_check(read_save(written, &again), "the save written back does not read");
            fuzz_check(again == got, "the save written back reads differently");
            g_remove(written.c_str());
        }
        g_dir_close(dir);
        fuzz_check(files == (fits ? 1 : 0), "writing back left other than one file");
    }
    return 0;
}
