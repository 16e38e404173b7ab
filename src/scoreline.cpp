#include "scoreline.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "rulesstr.h"
#include "resources.h"

namespace {

// The decimal value at the start of text: optional sign, leading digits,
// clamped to the gint range; no digits give 0.
gint leading_int(const gchar *text)
{
    long v = strtol(text, NULL, 10);
    return v > G_MAXINT ? G_MAXINT : v < G_MININT ? G_MININT : gint(v);
}

// The rules string of a line's fourth field (NULL: a three-field line) into
// rules; FALSE when the line is to be skipped.
gboolean line_rules(const gchar *fourth, gchar *rules, gsize size)
{
    GStr found;
    if (!fourth) {
        found.reset(rules_get_classic_as_str());
    } else if (rules_check_str(fourth)) {
        found.reset(g_strdup(fourth));
    } else {
        Strv parts(g_strsplit(fourth, "\t", 5));
        gchar **p = parts.get();
        for (int i = 0; i < 5; i++)
            if (!p[i])
                return FALSE;
        found.reset(rules_conv_3_0_to_str(p[0], p[1], p[2], p[3], p[4]));
    }
    return found && g_strlcpy(rules, found.get(), size) < size;
}

// A field of the line, within its bound and with the bytes it may not hold
// blanked.
std::string blanked(const gchar *field, gsize size)
{
    std::string text(field, strnlen(field, size));
    for (char &c : text)
        if (!score_byte_allowed(guchar(c)))
            c = ' ';
    return text;
}

gboolean field_is_score(const gchar *p, gsize len)
{
    const gboolean negative = len > 0 && *p == '-';
    if (negative) {
        p++;
        len--;
    }
    if (len == 0 || len > 10)
        return FALSE;
    gint64 value = 0;
    for (gsize i = 0; i < len; i++) {
        if (!g_ascii_isdigit(p[i]))
            return FALSE;
        value = value * 10 + (p[i] - '0');
    }
    return value <= (negative ? -gint64(G_MININT) : gint64(G_MAXINT));
}

} // namespace

gboolean score_byte_allowed(guchar c) { return c >= 0x20 && c != 0x7f; }

void score_blank_disallowed(gchar *text)
{
    for (gchar *p = text; *p; p++)
        if (!score_byte_allowed(guchar(*p)))
            *p = ' ';
}

gboolean score_name_is_none(const gchar *name, gsize len)
{
    return len == 6 && g_ascii_strncasecmp(name, "<none>", 6) == 0;
}

gchar *score_line(const gchar *name, gint score, const gchar *date, const gchar *rules)
{
    return g_strdup_printf("%s\t%i\t%s\t%s\n", blanked(name, MARL_SCORE_NAME_LEN).c_str(), score,
                           blanked(date, MARL_SCORE_DATE_LEN).c_str(), rules ? rules : "");
}

ScorePiece score_file_piece(const gchar *text, gsize len, gsize pos)
{
    const gchar *start = text + pos;
    const gsize rest = len - pos;
    const void *nl = memchr(start, '\n', rest);
    const gsize line = nl ? gsize(static_cast<const gchar *>(nl) - start) + 1 : rest;
    // The line feed appended to an unterminated last line may be lost while
    // the file's new size is kept: one NUL at the end of the file.
    const gsize body = !nl && line >= 2 && start[line - 1] == '\0' ? line - 1 : line;
    if (memchr(start, '\0', body))
        return {line, line, TRUE};
    if (body > MARL_SCORE_LINE_PIECE)
        return {MARL_SCORE_LINE_PIECE, MARL_SCORE_LINE_PIECE, FALSE};
    return {line, body, FALSE};
}

gboolean score_piece_fields(const gchar *piece, gsize len, ScoreFields *out)
{
    char buf[MARL_SCORE_LINE_PIECE + 1];
    len = MIN(len, gsize(MARL_SCORE_LINE_PIECE));
    memcpy(buf, piece, len);
    buf[len] = '\0';
    g_strchomp(buf);
    // At TAB into at most four fields; the fourth keeps further TABs.
    gchar *f[4];
    gchar *p = buf;
    for (int i = 0; i < 4; i++) {
        f[i] = p;
        gchar *tab = p && i < 3 ? strchr(p, '\t') : NULL;
        if (tab)
            *tab = '\0';
        p = tab ? tab + 1 : NULL;
    }
    if (!*f[0] || !f[1] || !*f[1] || !f[2] || !*f[2] || score_name_is_none(f[0], strlen(f[0]))
        || !line_rules(f[3], out->rules, sizeof out->rules))
        return FALSE;
    g_strlcpy(out->name, f[0], sizeof out->name);
    out->score = leading_int(f[1]);
    g_strlcpy(out->date, f[2], sizeof out->date);
    return TRUE;
}

gchar *score_piece_line(const gchar *piece, gsize len)
{
    ScoreFields e;
    if (!score_piece_fields(piece, len, &e))
        return NULL;
    return score_line(e.name, e.score, e.date, e.rules);
}

gboolean score_line_check(const gchar *line, gsize len)
{
    if (len == 0 || len > MARL_SCORE_MAX_RECORD || line[len - 1] != '\n')
        return FALSE;
    gsize tabs[3];
    int ntabs = 0;
    for (gsize i = 0; i + 1 < len; i++) {
        if (line[i] == '\t') {
            if (ntabs == 3)
                return FALSE;
            tabs[ntabs++] = i;
        } else if (!score_byte_allowed(guchar(line[i]))) {
            return FALSE;
        }
    }
    if (ntabs != 3)
        return FALSE;
    const gsize name_len = tabs[0];
    const gsize date_len = tabs[2] - tabs[1] - 1;
    const gsize rules_len = len - 1 - tabs[2] - 1;
    if (name_len == 0 || name_len > MARL_SCORE_NAME_LEN || date_len == 0
        || date_len > MARL_SCORE_DATE_LEN)
        return FALSE;
    if (!field_is_score(line + tabs[0] + 1, tabs[1] - tabs[0] - 1))
        return FALSE;
    if (rules_len != gsize(rules_get_str_len()))
        return FALSE;
    std::string rules(line + tabs[2] + 1, rules_len);
    return rules_check_str(rules.c_str());
}

gchar *score_lock_path(const gchar *score_file) { return g_strconcat(score_file, ".lock", NULL); }
