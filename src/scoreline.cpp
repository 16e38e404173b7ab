#include "scoreline.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rulesstr.h"
#include "resources.h"

namespace {

// The rules string that older forms convert to, or NULL (see
// rules_conv_3_0_to_str): the fourth field (len bytes, holding TABs) split
// at TAB into five parts, the fifth keeping any further TABs.
gchar *converted_rules(const gchar *fourth, gsize len)
{
    const std::string text(fourth, len);
    Strv parts(g_strsplit(text.c_str(), "\t", 5));
    gchar **p = parts.get();
    for (int i = 0; i < 5; i++)
        if (!p[i])
            return NULL;
    return rules_conv_3_0_to_str(p[0], p[1], p[2], p[3], p[4]);
}

// TRUE when the len bytes at p, without a TAB, are a rules string
// (rules_check_str); the ten digits of the written form are read at once.
gboolean is_rules_str(const gchar *p, gsize len)
{
    if (len != MARL_SCORE_RULES_LEN)
        return FALSE;
    gint v[MARL_SCORE_RULES_LEN / 2];
    for (gsize i = 0; i < len; i += 2) {
        if (!g_ascii_isdigit(p[i]) || !g_ascii_isdigit(p[i + 1]))
            return rules_check_str(std::string(p, len).c_str());
        v[i / 2] = (p[i] - '0') * 10 + (p[i + 1] - '0');
    }
    return _rules_check_rules({v[0], v[1], v[2], v[3], v[4]});
}

// The decimal value at the start of the field (len bytes): optional sign,
// leading digits, clamped to the gint range; no digits give 0.
gint leading_int(const gchar *p, gsize len)
{
    const gsize sign = len > 0 && p[0] == '-';
    if (sign == len || !g_ascii_isdigit(p[sign])) {
        // White space or a plus sign first: as strtol reads it, on the
        // field alone.
        long v = strtol(std::string(p, len).c_str(), NULL, 10);
        return v > G_MAXINT ? G_MAXINT : v < G_MININT ? G_MININT : gint(v);
    }
    gint64 v = 0;
    for (gsize i = sign; i < len && g_ascii_isdigit(p[i]) && v <= G_MAXINT; i++)
        v = v * 10 + (p[i] - '0');
    if (sign)
        v = -v;
    return v > G_MAXINT ? G_MAXINT : v < G_MININT ? G_MININT : gint(v);
}

// TRUE for a score field as records write it: an optional minus sign and
// one to ten digits, within the gint range.
gboolean is_record_score(const gchar *p, gsize len)
{
    const gsize sign = len > 0 && p[0] == '-';
    if (len == sign || len - sign > 10)
        return FALSE;
    gint64 value = 0;
    for (gsize i = sign; i < len; i++) {
        if (!g_ascii_isdigit(p[i]))
            return FALSE;
        value = value * 10 + (p[i] - '0');
    }
    return value <= (sign ? -gint64(G_MININT) : gint64(G_MAXINT));
}

// A score field in the form "%i" writes: no leading zero, no "-0".
gboolean is_written_score(const gchar *p, gsize len)
{
    const gsize sign = p[0] == '-';
    return p[sign] != '0' || (!sign && len == 1);
}

// The bytes of a word that a field may not hold (score_byte_allowed), as
// the high bit of each: below 0x20, or 0x7f. Each byte is tested on its
// own: no carry crosses into the next.
guint64 disallowed_bytes(guint64 x)
{
    constexpr guint64 ones = 0x0101010101010101ULL, low7 = ones * 0x7f, high = ones * 0x80;
    const guint64 below_space = ~(((x & low7) + ones * 0x60) | x) & high;
    const guint64 y = x ^ low7;
    const guint64 del = ~(((y & low7) + low7) | y) & high;
    return below_space | del;
}

// What a line's bytes hold besides the fields' own: the first three TABs
// split the fields, the fourth field keeps any further ones.
struct Scan {
    gsize tab[3];
    int tabs = 0;
    gboolean more_tabs = FALSE, disallowed = FALSE;
};

// Scans the end bytes at p; the place of the first NUL, or end. Eight
// bytes are looked at a time: the reader scans every line of the file.
gsize scan_text(const gchar *p, gsize end, Scan *s)
{
    auto special = [p, s](gsize at) {
        if (p[at] == '\t') {
            if (s->tabs < 3)
                s->tab[s->tabs++] = at;
            else
                s->more_tabs = TRUE;
        } else if (p[at] != '\0') {
            s->disallowed = TRUE;
        }
        return p[at] != '\0';
    };
    gsize i = 0;
    for (; i + 8 <= end; i += 8) {
        guint64 word;
        memcpy(&word, p + i, 8);
        for (guint64 m = disallowed_bytes(GUINT64_FROM_LE(word)); m; m &= m - 1) {
            const gsize at = i + gsize(__builtin_ctzll(m)) / 8;
            if (!special(at))
                return at;
        }
    }
    for (; i < end; i++)
        if (!score_byte_allowed(guchar(p[i])) && !special(i))
            return i;
    return end;
}

// The line of an entry: a field within its bound, with the bytes it may
// not hold blanked.
std::string entry_line(const gchar *name, gsize name_len, gint score, const gchar *date, gsize date_len,
                       const gchar *rules)
{
    std::string line;
    line.reserve(name_len + date_len + 32);
    auto field = [&line](const gchar *text, gsize len) {
        for (gsize i = 0; i < len; i++)
            line.push_back(score_byte_allowed(guchar(text[i])) ? text[i] : ' ');
        line.push_back('\t');
    };
    field(name, name_len);
    line += std::to_string(score);
    line.push_back('\t');
    field(date, date_len);
    line += rules;
    line.push_back('\n');
    return line;
}

} // namespace

// Control bytes are out, TAB and line feed among them, as these separate fields and lines. Bytes
// from 0x80 up pass, so UTF-8 text survives.
gboolean score_byte_allowed(guchar c) { return c >= 0x20 && c != 0x7f; }

void score_blank_disallowed(gchar *text)
{
    for (gchar *p = text; *p; p++)
        if (!score_byte_allowed(guchar(*p)))
            *p = ' ';
}

// The length is tested first, so name needs no terminating NUL.
gboolean score_name_is_none(const gchar *name, gsize len)
{
    return len == 6 && g_ascii_strncasecmp(name, "<none>", 6) == 0;
}

gchar *score_line(const gchar *name, gint score, const gchar *date, const gchar *rules)
{
    const std::string line = entry_line(name, strnlen(name, MARL_SCORE_NAME_LEN), score, date,
                                        strnlen(date, MARL_SCORE_DATE_LEN), rules ? rules : "");
    return g_strndup(line.data(), line.size());
}

// pos must be below len, or the piece is empty and a loop over the file would not advance. The
// first length is how far to move on, the second how much to read: an unterminated "abc" plus one
// NUL gives 4 and 3.
ScorePiece score_file_piece(const gchar *text, gsize len, gsize pos)
{
    const gchar *start = text + pos;
    const gsize rest = len - pos;
    const void *nl = memchr(start, '\n', rest);
    const gsize line = nl ? gsize(static_cast<const gchar *>(nl) - start) + 1 : rest;
    // The line feed appended to an unterminated last line may be lost while
    // the file's new size is kept: one NUL at the end of the file.
    const gsize body = !nl && line >= 2 && start[line - 1] == '\0' ? line - 1 : line;
    // Tested before the length, so a NUL anywhere flags the entire line, however long.
    if (memchr(start, '\0', body))
        return {line, line, TRUE};
    // The next call then starts in the middle of this line and treats the remainder as a line of
    // its own.
    if (body > MARL_SCORE_LINE_PIECE)
        return {MARL_SCORE_LINE_PIECE, MARL_SCORE_LINE_PIECE, FALSE};
    return {line, body, FALSE};
}

gboolean score_line_read(const gchar *piece, gsize len, ScoreLine *out, const gchar *only_rules)
{
    out->record = out->as_written = FALSE;
    out->rules[0] = '\0';
    gsize text_len = MIN(len, gsize(MARL_SCORE_LINE_PIECE));
    // The text without its trailing white space, up to a NUL as a C
    // string's: where its TABs are.
    gsize end;
    Scan scan;
    for (;;) {
        end = text_len;
        while (end > 0 && g_ascii_isspace(piece[end - 1]))
            end--;
        scan = Scan();
        const gsize nul = scan_text(piece, end, &scan);
        if (nul == end)
            break;
        text_len = nul;
    }
    const gsize *tab = scan.tab;
    const int tabs = scan.tabs;
    const gboolean more_tabs = scan.more_tabs, disallowed = scan.disallowed;
    if (tabs < 2)
        return FALSE;
    const gchar *fourth = tabs == 3 ? piece + tab[2] + 1 : NULL;
    const gsize fourth_len = tabs == 3 ? end - tab[2] - 1 : 0;
    // A fourth field without TABs is the rules string as it stands, or the
    // line holds no entry: one of another rules set is passed over at once.
    if (only_rules && fourth && !more_tabs
        && (fourth_len != MARL_SCORE_RULES_LEN || memcmp(fourth, only_rules, MARL_SCORE_RULES_LEN) != 0))
        return FALSE;
    const gsize date_end = fourth ? tab[2] : end;
    const gchar *score = piece + tab[0] + 1;
    const gsize name_len = tab[0], score_len = tab[1] - tab[0] - 1, date_len = date_end - tab[1] - 1;
    out->name = piece;
    out->name_len = MIN(name_len, gsize(MARL_SCORE_NAME_LEN));
    out->score = leading_int(score, score_len);
    out->date = piece + tab[1] + 1;
    out->date_len = MIN(date_len, gsize(MARL_SCORE_DATE_LEN));
    const gboolean rules_as_they_stand = fourth && !more_tabs && is_rules_str(fourth, fourth_len);
    if (rules_as_they_stand) {
        memcpy(out->rules, fourth, MARL_SCORE_RULES_LEN);
        out->rules[MARL_SCORE_RULES_LEN] = '\0';
    } else {
        GStr found(fourth ? converted_rules(fourth, fourth_len) : rules_get_classic_as_str());
        if (found && strlen(found.get()) == MARL_SCORE_RULES_LEN)
            memcpy(out->rules, found.get(), MARL_SCORE_RULES_LEN + 1);
    }
    out->record = len == text_len && len > 0 && piece[len - 1] == '\n' && end == len - 1 && tabs == 3
               && !more_tabs && !disallowed && name_len > 0 && name_len <= MARL_SCORE_NAME_LEN
               && date_len > 0 && date_len <= MARL_SCORE_DATE_LEN && rules_as_they_stand
               && is_record_score(score, score_len);
    if (name_len == 0 || score_len == 0 || date_len == 0 || score_name_is_none(piece, name_len) || !out->rules[0]
        || (only_rules && strcmp(out->rules, only_rules) != 0))
        return FALSE;
    out->as_written = out->record && is_written_score(score, score_len);
    return TRUE;
}

std::string score_entry_line(const ScoreLine &e)
{
    // Such bytes end with the date, a TAB, the rules string and a line feed.
    if (e.as_written)
        return std::string(e.name, gsize(e.date + e.date_len - e.name) + 1 + MARL_SCORE_RULES_LEN + 1);
    return entry_line(e.name, e.name_len, e.score, e.date, e.date_len, e.rules);
}

gchar *score_piece_line(const gchar *piece, gsize len)
{
    ScoreLine e;
    if (!score_line_read(piece, len, &e))
        return NULL;
    const std::string line = score_entry_line(e);
    return g_strndup(line.data(), line.size());
}

gboolean score_line_check(const gchar *line, gsize len)
{
    ScoreLine e;
    score_line_read(line, len, &e);
    return e.record;
}

void ScoreTenBest::offer(const std::string &rules, gint score)
{
    const gsize index = staying.size();
    scores.push_back(score);
    std::vector<gsize> &kept = best[rules];
    if (kept.size() < MARL_SCORE_KEPT) {
        kept.push_back(index);
        staying.push_back(true);
        return;
    }
    // The worst staying: the lowest score, the later of equal ones.
    auto worst = std::min_element(kept.begin(), kept.end(), [this](gsize a, gsize b) {
        return scores[a] < scores[b] || (scores[a] == scores[b] && a > b);
    });
    if (score <= scores[*worst]) {
        staying.push_back(false);
        return;
    }
    staying[*worst] = false;
    *worst = index;
    staying.push_back(true);
}

gchar *score_lock_path(const gchar *score_file) { return g_strconcat(score_file, ".lock", NULL); }
