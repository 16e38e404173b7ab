// The score file reader, and the writer's merge, on any bytes as the score
// file: the table the reader fills is sorted best first, no entry is in it
// or the other-rules list more often than the file holds it, and the
// entries of other rules come back owned; the merge's content reads as no
// entry the file did not hold, none more often, and merging it again
// changes nothing.
#include <glib.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include "fuzz_support.h"
#include "game.h"
#include "scores.h"
#include "scorewriter_child.h"

namespace {

std::map<std::string, int> entries(const std::string &content);

// The reader's checks on the table and the list it fills from content.
void check_reader(const std::string &content)
{
    const std::map<std::string, int> held = entries(content);
    MarlScore table[MARL_SCORE_SLOTS];
    MarlOtherScore *others = NULL;
    gint count = -1;
    fuzz_check(read_score_from(fuzz_scratch_file(reinterpret_cast<const uint8_t *>(content.data()), content.size()).c_str(),
                               table, &others, &count),
               "an existing file does not read");
    fuzz_check(count >= 0 && (count == 0) == (others == NULL), "count and list disagree");
    std::map<std::string, int> lines;
    auto once_more = [&](const std::string &line) { return ++lines[line] <= (held.count(line) ? held.at(line) : 0); };
    gchar *current = rules_get_as_str();
    for (gint i = 0; i < MARL_SCORE_SLOTS; i++) {
        const MarlScore &e = table[i];
        if (i > 0 && e.name[0])
            fuzz_check(compare_scores(&table[i - 1], &e) <= 0, "table not sorted");
        if (e.name[0]) {
            gchar *line = score_line(e.name, e.score, e.date, current);
            fuzz_check(once_more(line), "the table holds an entry more often than the file");
            g_free(line);
        }
    }
    g_free(current);
    for (gint i = 0; i < count; i++) {
        fuzz_check(others[i].rules != NULL, "other entry without rules");
        gchar *line = score_line(others[i].name, others[i].score, others[i].date, others[i].rules);
        fuzz_check(once_more(line), "the other-rules list holds an entry more often than the file");
        g_free(line);
    }
    free_other_scores(others, count);
}

// Every entry a piece of content reads as (before the reader keeps the ten
// best of each rules set), in its line form, with how often.
std::map<std::string, int> entries(const std::string &content)
{
    std::map<std::string, int> seen;
    for (gsize pos = 0, len; pos < content.size(); pos += len) {
        const ScorePiece piece = score_file_piece(content.data(), content.size(), pos);
        len = piece.span;
        fuzz_check(len > 0 && pos + len <= content.size() && piece.text_len <= len, "a piece out of bounds");
        if (piece.hidden)
            continue;
        if (gchar *line = score_piece_line(content.data() + pos, piece.text_len)) {
            seen[line]++;
            g_free(line);
        }
    }
    return seen;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string content(reinterpret_cast<const char *>(data), size);
    check_reader(content);
    const std::map<std::string, int> before = entries(content);
    const std::string merged = score_file_merge(content, std::string());
    for (const auto &[line, n] : entries(merged)) {
        fuzz_check(before.count(line) == 1, "the merge invents an entry");
        fuzz_check(n <= before.at(line), "the merge leaves an entry more often than the file held it");
    }
    fuzz_check(score_file_merge(merged, std::string()) == merged, "a second merge changes the content");
    return 0;
}
