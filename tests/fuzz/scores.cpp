// The score file reader, and the writer's merge, on any bytes as the score
// file: the table the reader fills is sorted best first, its texts are UTF-8
// within their fields, and the entries of other rules come back owned; the
// merge's content reads as no entry the file did not hold, each once, and
// merging it again changes nothing.
#include <glib.h>

#include <cstring>
#include <map>
#include <string>

#include "fuzz_support.h"
#include "scores.h"
#include "scorewriter_child.h"

namespace {

// The reader's checks on the table and the list it fills from content.
void check_reader(const std::string &content)
{
    MarlScore table[MARL_SCORE_SLOTS];
    MarlOtherScore *others = NULL;
    gint count = -1;
    fuzz_check(read_score_from(fuzz_scratch_file(reinterpret_cast<const uint8_t *>(content.data()), content.size()).c_str(),
                               table, &others, &count),
               "an existing file does not read");
    fuzz_check(count >= 0 && (count == 0) == (others == NULL), "count and list disagree");
    for (gint i = 0; i < MARL_SCORE_SLOTS; i++) {
        const MarlScore &e = table[i];
        fuzz_check(g_utf8_validate(e.name, gssize(strnlen(e.name, MARL_SCORE_NAME_LEN)), NULL), "name not UTF-8");
        fuzz_check(g_utf8_validate(e.date, gssize(strnlen(e.date, MARL_SCORE_DATE_LEN)), NULL), "date not UTF-8");
        if (i > 0 && e.name[0])
            fuzz_check(compare_scores(&table[i - 1], &e) <= 0, "table not sorted");
    }
    for (gint i = 0; i < count; i++)
        fuzz_check(others[i].rules != NULL, "other entry without rules");
    free_other_scores(others, count);
}

// Every entry a piece of content reads as (before the reader keeps the ten
// best of each rules set), in its line form, with how often.
std::map<std::string, int> entries(const std::string &content)
{
    std::map<std::string, int> seen;
    for (gsize pos = 0, len; pos < content.size(); pos += len) {
        gboolean hidden;
        len = score_file_piece(content.data(), content.size(), pos, &hidden);
        fuzz_check(len > 0 && pos + len <= content.size(), "a piece out of bounds");
        if (hidden)
            continue;
        if (gchar *line = score_piece_line(content.data() + pos, len, FALSE)) {
            seen[line]++;
            g_free(line);
        }
    }
    return seen;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool once = [] {
        scores_set_lock_wait(0);
        return true;
    }();
    (void)once;
    const std::string content(reinterpret_cast<const char *>(data), size);
    check_reader(content);
    const std::map<std::string, int> before = entries(content);
    const std::string merged = score_file_merge(content, std::string());
    for (const auto &[line, n] : entries(merged)) {
        fuzz_check(before.count(line) == 1, "the merge invents an entry");
        fuzz_check(n == 1, "the merge leaves an entry twice");
    }
    fuzz_check(score_file_merge(merged, std::string()) == merged, "a second merge changes the content");
    return 0;
}
