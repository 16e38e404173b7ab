#include "scores.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "game.h"
#include "quorb_config.h"
#include "resources.h"

namespace {

struct ScoresState {
    GStr file; // NULL: the installed score file
    gint64 lock_wait_usec = 2 * G_USEC_PER_SEC;
};
ScoresState state;

// Pause between two lock tests while a writer rewrites the file.
constexpr gulong lock_poll_usec = 5000;
// A read the file changed under is made again: at least this many times,
// and for this long.
constexpr int read_attempts = 5;
constexpr gint64 settle_usec = G_USEC_PER_SEC;
// The game never writes more entries than this for one rules set.
constexpr gsize kept_per_rules = MARL_SCORE_SLOTS;

// Copies at most size bytes; a shorter text keeps its terminator.
void copy_bounded(gchar *field, gsize size, const gchar *src)
{
    memset(field, 0, size);
    memcpy(field, src, MIN(strlen(src), size));
}

// The decimal value at the start of text: optional sign, leading digits,
// clamped to the gint range; no digits give 0.
gint leading_int(const gchar *text)
{
    long v = strtol(text, NULL, 10);
    return v > G_MAXINT ? G_MAXINT : v < G_MININT ? G_MININT : gint(v);
}

// Text for a current-rules entry: kept when it is UTF-8, else converted from
// the locale's character set, "Unknown" when that fails.
GStr as_utf8(const gchar *text)
{
    if (g_utf8_validate(text, -1, NULL))
        return GStr(g_strdup(text));
    gchar *converted = g_locale_to_utf8(text, -1, NULL, NULL, NULL);
    return GStr(converted ? converted : g_strdup("Unknown"));
}

// Takes a read lock on the whole file, waiting for a short while at most
// while a writer holds its lock: no writer can then rewrite the file until
// it is read. A read lock conflicts only with a write lock, which only the
// score writer's group can take; anyone may hold a read lock on the
// world-readable file, and the writer waits a while for those to go. TRUE
// when the lock is held; FALSE when the writer kept its lock for the whole
// wait, or locks are not supported (reading goes on at once).
gboolean lock_for_reading(int fd)
{
    const gint64 give_up = g_get_monotonic_time() + state.lock_wait_usec;
    for (;;) {
        struct flock fl = {};
        fl.l_type = F_RDLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = 0;
        fl.l_len = 0;
        if (fcntl(fd, F_SETLK, &fl) == 0)
            return TRUE;
        if ((errno != EAGAIN && errno != EACCES && errno != EINTR) || g_get_monotonic_time() >= give_up)
            return FALSE;
        g_usleep(lock_poll_usec);
    }
}

// The rules string of a line's fourth field (NULL: a three-field line), or
// NULL when the line is to be skipped.
GStr line_rules(const gchar *fourth)
{
    if (!fourth)
        return GStr(rules_get_classic_as_str());
    if (rules_check_str(fourth))
        return GStr(g_strdup(fourth));
    Strv parts(g_strsplit(fourth, "\t", 5));
    gchar **p = parts.get();
    for (int i = 0; i < 5; i++)
        if (!p[i])
            return NULL;
    return GStr(rules_conv_3_0_to_str(p[0], p[1], p[2], p[3], p[4]));
}

// One piece of the file as read: its fields as they stand (pointing into
// the piece) and its rules string in current form.
struct ParsedLine {
    gchar *fields[4]; // name, score, date, and what followed or NULL
    GStr rules;
};

// Splits one piece in place, at TAB into at most four fields; FALSE when
// the reader skips it.
gboolean parse_line(gchar *buf, ParsedLine *out)
{
    g_strchomp(buf);
    gchar *p = buf;
    for (int i = 0; i < 4; i++) {
        out->fields[i] = p;
        gchar *tab = p && i < 3 ? strchr(p, '\t') : NULL;
        if (tab)
            *tab = '\0';
        p = tab ? tab + 1 : NULL;
    }
    gchar **f = out->fields;
    if (!*f[0] || !f[1] || !*f[1] || !f[2] || !*f[2])
        return FALSE;
    out->rules = line_rules(f[3]);
    if (!out->rules)
        return FALSE;
    return g_ascii_strcasecmp(f[0], "<none>") != 0;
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

// The other-rules entries as read, at most the ten best of each rules set
// (so that no file, however padded, can crowd out later results), in the
// order of the file.
struct OtherList {
    std::vector<MarlOtherScore> entries;
    std::vector<bool> dropped;
    std::unordered_map<std::string, std::vector<gsize>> by_rules;

    ~OtherList()
    {
        for (gsize i = 0; i < entries.size(); i++)
            if (dropped[i])
                g_free(entries[i].rules);
    }

    void add(const MarlOtherScore &entry)
    {
        std::vector<gsize> &kept = by_rules[entry.rules];
        gsize index = entries.size();
        if (kept.size() == kept_per_rules) {
            // The worst kept: lowest score, and the later one among equals.
            auto worst = std::min_element(kept.begin(), kept.end(), [&](gsize a, gsize b) {
                return entries[a].score < entries[b].score
                    || (entries[a].score == entries[b].score && a > b);
            });
            if (entry.score <= entries[*worst].score) {
                g_free(entry.rules);
                return;
            }
            dropped[*worst] = true;
            *worst = index;
        } else {
            kept.push_back(index);
        }
        entries.push_back(entry);
        dropped.push_back(false);
    }

    // Hands the kept entries over as a g_malloc array; the count kept.
    gint take(MarlOtherScore **out)
    {
        gsize n = 0;
        for (gsize i = 0; i < entries.size(); i++) {
            if (dropped[i])
                g_free(entries[i].rules);
            else
                entries[n++] = entries[i];
        }
        *out = n == 0 ? NULL : g_new(MarlOtherScore, n);
        std::copy(entries.begin(), entries.begin() + gssize(n), *out);
        entries.clear();
        dropped.clear();
        return gint(n);
    }
};

// Replaces the bytes that would break the line format (TAB, line breaks and
// every other control character) by blanks, within the field's bound.
std::string blanked(const gchar *field, gsize size)
{
    std::string text(field, strnlen(field, size));
    for (char &c : text)
        if (guchar(c) < 0x20 || guchar(c) == 0x7f)
            c = ' ';
    return text;
}

// The entry of a parsed piece, its texts made UTF-8 as the table holds them
// or kept as read, as the other-rules list holds them.
MarlScore piece_entry(const ParsedLine &line, gboolean as_current)
{
    gchar *const *f = line.fields;
    MarlScore entry = {};
    copy_bounded(entry.name, MARL_SCORE_NAME_LEN, as_current ? as_utf8(f[0]).get() : f[0]);
    entry.score = leading_int(f[1]);
    copy_bounded(entry.date, MARL_SCORE_DATE_LEN, as_current ? as_utf8(f[2]).get() : f[2]);
    return entry;
}

// The whole file from its start to its end as it is read.
gboolean read_whole(int fd, std::string *text)
{
    text->clear();
    char buf[65536];
    for (;;) {
        const ssize_t n = pread(fd, buf, sizeof buf, off_t(text->size()));
        if (n < 0 && errno == EINTR)
            continue;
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

// Reads the file whole. Under a read lock no rewrite is under way. Without
// it, a rewrite keeps every entry readable at every moment, but a read that
// spans several of its steps may see one part of the file before a step and
// another after it (the new content's second copy cut off after the read
// passed the place of the first, or a line half old, half new): a read
// during which the file changed is made again.
void read_settled(int fd, std::string *text)
{
    const gint64 give_up = g_get_monotonic_time() + settle_usec;
    for (int attempt = 0; attempt < read_attempts || g_get_monotonic_time() < give_up; attempt++) {
        struct stat before, after;
        if (fstat(fd, &before) != 0 || !read_whole(fd, text) || fstat(fd, &after) != 0)
            continue;
        if (same_file_state(before, after) && gsize(after.st_size) == text->size())
            return;
        if (lock_for_reading(fd)) {
            read_whole(fd, text);
            return;
        }
    }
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

gchar *score_line(const gchar *name, gint score, const gchar *date, const gchar *rules)
{
    return g_strdup_printf("%s\t%i\t%s\t%s\n", blanked(name, MARL_SCORE_NAME_LEN).c_str(), score,
                           blanked(date, MARL_SCORE_DATE_LEN).c_str(), rules ? rules : "");
}

gsize score_file_piece(const gchar *text, gsize len, gsize pos, gboolean *hidden)
{
    const gchar *start = text + pos;
    const gsize rest = len - pos;
    const void *nl = memchr(start, '\n', rest);
    const gsize line = nl ? gsize(static_cast<const gchar *>(nl) - start) + 1 : rest;
    *hidden = memchr(start, '\0', line) != NULL;
    if (*hidden)
        return line;
    return MIN(line, gsize(MARL_SCORE_LINE_PIECE));
}

gchar *score_piece_line(const gchar *piece, gsize len, gboolean as_current)
{
    GStr buf(g_strndup(piece, len));
    ParsedLine line;
    if (!parse_line(buf.get(), &line))
        return NULL;
    const MarlScore entry = piece_entry(line, as_current);
    return score_line(entry.name, entry.score, entry.date, line.rules.get());
}

void scores_set_file(const gchar *path) { state.file.reset(g_strdup(path)); }

void scores_set_lock_wait(gint64 usec) { state.lock_wait_usec = usec; }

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
        if (file.get() < 0)
            return FALSE;
        if (lock_for_reading(file.get()))
            read_whole(file.get(), &text);
        else
            read_settled(file.get(), &text);
    }

    gint used = 0;
    OtherList other;
    char buf[MARL_SCORE_LINE_PIECE + 1];
    for (gsize pos = 0, len; pos < text.size(); pos += len) {
        gboolean hidden;
        len = score_file_piece(text.data(), text.size(), pos, &hidden);
        if (hidden)
            continue;
        memcpy(buf, text.data() + pos, len);
        buf[len] = '\0';
        ParsedLine line;
        if (!parse_line(buf, &line))
            continue;
        if (rules_is_current_str(line.rules.get())) {
            add_current(table, &used, piece_entry(line, TRUE));
        } else if (others) {
            const MarlScore e = piece_entry(line, FALSE);
            MarlOtherScore entry = {};
            memcpy(entry.name, e.name, MARL_SCORE_NAME_LEN);
            entry.score = e.score;
            memcpy(entry.date, e.date, MARL_SCORE_DATE_LEN);
            entry.rules = line.rules.release();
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
