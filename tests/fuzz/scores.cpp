// The score file reader on any bytes as the score file: the table it fills
// is sorted best first, its texts are UTF-8 within their fields, and the
// entries of other rules come back owned.
#include <glib.h>

#include <cstring>

#include "fuzz_support.h"
#include "scores.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool once = [] {
        scores_set_lock_wait(0);
        return true;
    }();
    (void)once;
    MarlScore table[MARL_SCORE_SLOTS];
    MarlOtherScore *others = NULL;
    gint count = -1;
    fuzz_check(read_score_from(fuzz_scratch_file(data, size).c_str(), table, &others, &count),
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
    return 0;
}
