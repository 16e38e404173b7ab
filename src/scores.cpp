#include "scores.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "fdio.h"
#include "game.h"
#include "quorb_config.h"
#include "resources.h"

namespace {

struct ScoresState {
    GStr file; // NULL: the installed score file
    void (*read_hook)(int, gpointer) = NULL;
    gpointer read_hook_data = NULL;
};
ScoresState state;

// A read the file changed under is made again, after this pause: at least
// this many times, and for this long; without a read proven by then the
// file counts as unreadable.
constexpr gulong settle_pause_usec = 2000;
constexpr int read_attempts = 5;
constexpr gint64 settle_usec = G_USEC_PER_SEC;
// A file last changed this long before a read began cannot change during
// the read without its change time showing it: the file system stamps
// changes at a coarse clock, 1 to 10 milliseconds a tick.
constexpr gint64 quiet_usec = 50 * 1000;
// A field read (len bytes, within its bound) into its array of size bytes;
// a shorter text keeps its terminator.
void copy_field(gchar *field, gsize size, const gchar *src, gsize len)
{
    memset(field, 0, size);
    memcpy(field, src, MIN(len, size));
}

// Puts an entry into the table. Normally there are at most ten per rules
// set; a hand-edited file with more keeps the ten best.
void add_current(MarlScore *table, gint *used, const MarlScore &entry)
{
    if (*used < MARL_SCORE_SLOTS) {
        table[(*used)++] = entry;
        return;
    }
    MarlScore *lowest = std::min_element(table, table + MARL_SCORE_SLOTS,
                                         [](const MarlScore &a, const MarlScore &b) {
                                             return a.score < b.score;
                                         });
    if (entry.score > lowest->score)
        *lowest = entry;
}

// The other-rules entries as read, the ten best of each rules set (see
// the score file's design, rule 12), so that no file, however padded, can
// crowd out later results; in the order of the file.
struct OtherList {
    std::vector<MarlOtherScore> entries;
    ScoreTenBest kept;

    ~OtherList()
    {
        for (MarlOtherScore &e : entries)
            g_free(e.rules);
    }

    void add(const MarlOtherScore &entry)
    {
        kept.offer(entry.rules, entry.score);
        entries.push_back(entry);
    }

    // Hands the kept entries over as a g_malloc array; the count kept.
    gint take(MarlOtherScore **out)
    {
        gsize n = 0;
        for (gsize i = 0; i < entries.size(); i++) {
            if (kept.stays(i))
                entries[n++] = entries[i];
            else
                g_free(entries[i].rules);
        }
        *out = n == 0 ? NULL : g_new(MarlOtherScore, n);
        std::copy(entries.begin(), entries.begin() + gssize(n), *out);
        entries.clear();
        return gint(n);
    }
};

// The whole file from its start to its end as it is read.
gboolean read_whole(int fd, std::string *text)
{
    text->clear();
    char buf[65536];
    for (;;) {
        const ssize_t n = fd_read(fd, buf, sizeof buf, off_t(text->size()));
        if (n < 0)
            return FALSE;
        if (n == 0)
            return TRUE;
        text->append(buf, size_t(n));
    }
}

gboolean same_file_state(const struct stat &a, const struct stat &b)
{
    return a.st_size == b.st_size && a.st_ino == b.st_ino && a.st_mtim.tv_sec == b.st_mtim.tv_sec
        && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec
        && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

gint64 change_time_usec(const struct stat &st)
{
    return gint64(st.st_ctim.tv_sec) * G_USEC_PER_SEC + st.st_ctim.tv_nsec / 1000;
}

// Reads the file whole, without a lock (see the score file's design, rules 8
// and 14): a read that spans several steps of a rewrite may see one part of
// the file before a step and another after it. The file's times show a
// change, unless the change fell in the clock tick of the one before: hence
// the quiet time before a read, or a second read the same.
gboolean read_settled(int fd, std::string *text)
{
    const gint64 give_up = g_get_monotonic_time() + settle_usec;
    std::string previous; // the last read the file did not change under
    gboolean have_previous = FALSE;
    for (int attempt = 0; attempt < read_attempts || g_get_monotonic_time() < give_up; attempt++) {
        // A read to compare with the one before goes at once, while the
        // file may still be between two steps of a rewrite.
        if (attempt > 0 && !have_previous)
            g_usleep(settle_pause_usec);
        if (state.read_hook)
            state.read_hook(attempt, state.read_hook_data);
        const gint64 began = g_get_real_time();
        struct stat before, after;
        if (fstat(fd, &before) != 0 || !read_whole(fd, text) || fstat(fd, &after) != 0)
            continue;
        if (!same_file_state(before, after) || gsize(after.st_size) != text->size()) {
            have_previous = FALSE;
            continue;
        }
        if (began - change_time_usec(before) > quiet_usec || (have_previous && previous == *text))
            return TRUE;
        previous = *text;
        have_previous = TRUE;
    }
    // Rewrites without end (a flood of batches): no read is proven, and one
    // that is not may miss entries.
    text->clear();
    return FALSE;
}

} // namespace

void score_copy_utf8(gchar *field, gsize size, const gchar *src)
{
    memset(field, 0, size);
    gsize len = MIN(strlen(src), size);
    const gchar *end = NULL;
    // What validates of the cut bytes ends at the last whole character.
    g_utf8_validate(src, gssize(len), &end);
    memcpy(field, src, gsize(end - src));
}

gchar *score_field_text(const gchar *field, gsize size)
{
    GStr text(g_strndup(field, strnlen(field, size)));
    const gchar *end = NULL;
    if (g_utf8_validate(text.get(), -1, &end))
        return text.release();
    // UTF-8 cut to the field's bound inside its last character.
    const gsize rest = strlen(end);
    if (g_utf8_get_char_validated(end, gssize(rest)) == gunichar(-2))
        return g_strndup(text.get(), gsize(end - text.get()));
    gchar *converted = g_locale_to_utf8(text.get(), -1, NULL, NULL, NULL);
    return converted ? converted : g_strdup("Unknown");
}

void scores_set_file(const gchar *path) { state.file.reset(g_strdup(path)); }

void scores_set_read_hook(void (*hook)(int attempt, gpointer data), gpointer data)
{
    state.read_hook = hook;
    state.read_hook_data = data;
}

gboolean read_score(MarlScore *table, MarlOtherScore **others, gint *count)
{
    return read_score_from(state.file ? state.file.get() : QUORB_SCORE_FILE, table, others, count);
}

gboolean read_score_from(const gchar *path, MarlScore *table, MarlOtherScore **others,
                         gint *count)
{
    memset(table, 0, sizeof(MarlScore) * MARL_SCORE_SLOTS);
    if (count)
        *count = 0;
    std::string text;
    {
        Fd file(open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY));
        if (file.get() < 0 || !read_settled(file.get(), &text))
            return FALSE;
    }

    GStr current(rules_get_as_str());
    gint used = 0;
    OtherList other;
    // A copy a rewrite cut short left is not an entry of its own (see the
    // score file's design, rule 6).
    ScoreStretches stretches;
    for (gsize pos = 0; pos < text.size();) {
        const ScorePiece piece = score_file_piece(text.data(), text.size(), pos);
        const gchar *start = text.data() + pos;
        const gboolean line_start = pos == 0 || text[pos - 1] == '\n';
        pos += piece.span;
        if (ScoreStretches::ends_stretch(start, piece, line_start)) {
            stretches.end_stretch();
            continue;
        }
        // The table alone: other rules sets' lines are passed over early.
        ScoreLine e;
        if (!score_line_read(start, piece.text_len, &e, others ? NULL : current.get()))
            continue;
        const gboolean is_current = current && strcmp(e.rules, current.get()) == 0;
        if (!stretches.take(score_entry_line(e)))
            continue;
        if (is_current) {
            MarlScore entry = {};
            copy_field(entry.name, MARL_SCORE_NAME_LEN, e.name, e.name_len);
            entry.score = e.score;
            copy_field(entry.date, MARL_SCORE_DATE_LEN, e.date, e.date_len);
            add_current(table, &used, entry);
        } else {
            MarlOtherScore entry = {};
            copy_field(entry.name, MARL_SCORE_NAME_LEN, e.name, e.name_len);
            entry.score = e.score;
            copy_field(entry.date, MARL_SCORE_DATE_LEN, e.date, e.date_len);
            entry.rules = g_strdup(e.rules);
            other.add(entry);
        }
    }

    // Stable, so that equal scores keep the file's order (newest first).
    std::stable_sort(table, table + MARL_SCORE_SLOTS, [](const MarlScore &a, const MarlScore &b) {
        return compare_scores(&a, &b) < 0;
    });
    if (others) {
        const gint n = other.take(others);
        if (count)
            *count = n;
    }
    return TRUE;
}

gint insert_score(MarlScore *table, MarlScore entry)
{
    if (entry.score <= 0)
        return -1;
    gint slot = 0;
    while (slot < MARL_SCORE_SLOTS && table[slot].score > entry.score)
        slot++;
    if (slot == MARL_SCORE_SLOTS)
        return -1;
    std::copy_backward(table + slot, table + MARL_SCORE_SLOTS - 1, table + MARL_SCORE_SLOTS);
    memcpy(table[slot].name, entry.name, MARL_SCORE_NAME_LEN);
    memcpy(table[slot].date, entry.date, MARL_SCORE_DATE_LEN);
    table[slot].score = entry.score;
    return slot;
}

void free_other_scores(MarlOtherScore *others, gint count)
{
    for (gint i = 0; others && i < count; i++)
        g_free(others[i].rules);
    g_free(others);
}

int compare_scores(const void *a, const void *b)
{
    const gint sa = static_cast<const MarlScore *>(a)->score;
    const gint sb = static_cast<const MarlScore *>(b)->score;
    return (sa < sb) - (sa > sb);
}
