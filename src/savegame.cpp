#include "savegame.h"

#include <errno.h>
#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "fileio.h"
#include "game.h"
#include "resources.h"

namespace {

// Offsets of the fields in a save.
constexpr gsize kScoreAt = 10;
constexpr gsize kCellsAt = 20;
constexpr gsize kScoreLen = 10;
// A temporary save older than this was left by a save that was killed.
constexpr gint kStaleAfter = 60;

// The name of a save made now, without ".sav"; the zeros stay when the local
// time cannot be formatted.
std::string name_for_now()
{
    gchar name[18] = "0000-00-00-000000";
    const time_t now = time(NULL);
    struct tm tm;
    if (localtime_r(&now, &tm)) {
        gchar buf[sizeof name];
        if (strftime(buf, sizeof buf, "%Y-%m-%d-%H%M%S", &tm) == sizeof name - 1)
            memcpy(name, buf, sizeof name);
    }
    return name;
}

// The file's whole text, or "" when the rules string is not valid or a
// value does not fit its field.
std::string format_save(const gchar *rules, gint score, const gint *board, const gint *next)
{
    gint w, h, c, n, d;
    if (!rules_get_from_str(rules, &w, &h, &c, &n, &d))
        return "";
    std::string text(rules);
    gchar field[16];
    g_snprintf(field, sizeof field, "%010d", score);
    text += field;
    for (gint i = 0; i < w * h; i++) {
        g_snprintf(field, sizeof field, "%02d", board[i]);
        text += field;
    }
    for (gint i = 0; i < n; i++) {
        g_snprintf(field, sizeof field, "%02d", next[i]);
        text += field;
    }
    // A field wider than its width (the lowest scores, a value above 99)
    // would give a file that no reader accepts.
    if (text.size() != kCellsAt + 2 * gsize(w * h) + 2 * gsize(n))
        return "";
    return text;
}

// Writes text as dir/.name.XXXXXX and renames it to path once it is complete
// on disk. FALSE with errno set and no temporary file left behind.
gboolean write_via_temporary(const gchar *dir, const std::string &name, const gchar *path,
                             const std::string &text)
{
    // A leading dot: the listing never takes a half-written file for a save.
    GStr tmp(g_strconcat(dir, "/.", name.c_str(), ".XXXXXX", NULL));
    const int err = replace_file(tmp.get(), path, text.data(), text.size(), 0600, 0600);
    errno = err;
    return err == 0;
}

// Reads the two-digit decimal at p; -1 when it is not two digits.
gint two_digits(const gchar *p)
{
    if (!g_ascii_isdigit(p[0]) || !g_ascii_isdigit(p[1]))
        return -1;
    return (p[0] - '0') * 10 + (p[1] - '0');
}

// The score field as written by "%010d": ten digits, or a minus sign and
// nine digits. A value beyond the 32-bit score (ten digits above
// 2147483647) is no score the game could have saved: the file is refused.
gboolean parse_score(const gchar *p, gint *score)
{
    const gboolean negative = p[0] == '-';
    guint64 v = 0;
    for (gsize i = negative ? 1 : 0; i < kScoreLen; i++) {
        if (!g_ascii_isdigit(p[i]))
            return FALSE;
        v = v * 10 + guint64(p[i] - '0');
    }
    if (v > guint64(G_MAXINT32))
        return FALSE;
    *score = negative ? -gint(v) : gint(v);
    return TRUE;
}

// The whole content of a regular file of kCellsAt to SAVED_GAME_MAX_SIZE
// bytes; FALSE for anything else. The size is known before anything is
// read, and a FIFO or device is never read at all.
gboolean read_whole(const gchar *path, std::vector<gchar> *content)
{
    Fd fd(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0)
        return FALSE;
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < off_t(kCellsAt)
        || st.st_size > off_t(SAVED_GAME_MAX_SIZE))
        return FALSE;
    content->resize(gsize(st.st_size));
    return fd_read_full(fd.get(), content->data(), content->size());
}

} // namespace

gchar *saved_games_dir()
{
    const gchar *home = getenv("HOME");
    return home ? g_strconcat(home, "/", ".quorb", NULL) : g_strdup(".quorb");
}

gboolean saved_games_make_dir(const gchar *dir)
{
    struct stat st;
    if (stat(dir, &st) != 0 && mkdir(dir, 0700) != 0)
        return FALSE;
    if (stat(dir, &st) != 0)
        return FALSE;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return FALSE;
    }
    return TRUE;
}

gchar *saved_game_write_in(const gchar *dir, const gchar *rules, gint score, const gint *board,
                           const gint *next, const gchar *replaces)
{
    const std::string name = name_for_now() + ".sav";
    gchar *path = g_strconcat(dir, "/", name.c_str(), NULL);
    const std::string text = format_save(rules, score, board, next);
    if (text.empty()) {
        errno = EINVAL;
        return path;
    }
    const gboolean written = write_via_temporary(dir, name, path, text);
    const int err = errno;
    // What a killed save left goes with the next save into the directory.
    remove_stale_temporaries(dir, ".????" "-??" "-??" "-??????.sav.??????", kStaleAfter);
    errno = err;
    if (!written)
        return path;
    // Two saves in one second share a name: the rename has replaced it.
    if (replaces && strcmp(replaces, path) != 0)
        unlink(replaces);
    g_free(path);
    return NULL;
}

gchar *saved_game_write(const gchar *rules, gint score, const gint *board, const gint *next,
                        const gchar *replaces)
{
    GStr dir(saved_games_dir());
    return saved_game_write_in(dir.get(), rules, score, board, next, replaces);
}

gboolean saved_game_read(const gchar *path, gchar **rules, gint *score, gint **board, gint **next)
{
    std::vector<gchar> content;
    if (!read_whole(path, &content))
        return FALSE;
    const gsize len = gsize(rules_get_str_len());
    gchar rstr[16] = {};
    memcpy(rstr, content.data(), MIN(len, sizeof rstr - 1));
    gchar sfield[kScoreLen + 1] = {};
    memcpy(sfield, content.data() + kScoreAt, kScoreLen);

    gint w, h, c, n, d, s;
    if (!rules_get_from_str(rstr, &w, &h, &c, &n, &d) || !parse_score(sfield, &s)
        || content.size() != kCellsAt + 2 * gsize(w * h) + 2 * gsize(n)) {
        printf("[%s]\n", rstr);
        return FALSE;
    }
    // Every value lies within the file's own colours, so nothing loaded can
    // index past a theme that has that many.
    auto cells = std::vector<gint>(gsize(w) * gsize(h));
    auto colours = std::vector<gint>(gsize(n));
    const gchar *p = content.data() + kCellsAt;
    for (gint &v : cells) {
        v = two_digits(p);
        if (v < 0 || v > c)
            return FALSE;
        p += 2;
    }
    for (gint &v : colours) {
        v = two_digits(p);
        if (v < 0 || v > c)
            return FALSE;
        p += 2;
    }
    *rules = g_strdup(rstr);
    *score = s;
    *board = static_cast<gint *>(g_memdup2(cells.data(), cells.size() * sizeof(gint)));
    *next = static_cast<gint *>(g_memdup2(colours.data(), colours.size() * sizeof(gint)));
    return TRUE;
}

gchar *saved_game_label(const gchar *name, const gchar *dir)
{
    guint year, month, day, hour, minute, second;
    if (sscanf(name, "%04u-%02u-%02u-%02u%02u%02u", &year, &month, &day, &hour, &minute, &second) != 6)
        return NULL;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 61)
        return NULL;
    if (!g_str_has_suffix(name, ".sav"))
        return NULL;
    GStr path(g_strconcat(dir, "/", name, NULL));
    gchar *rules;
    gint score, *board, *next;
    if (!saved_game_read(path.get(), &rules, &score, &board, &next))
        return NULL;
    g_free(rules);
    g_free(board);
    g_free(next);
    return g_strdup_printf("%02d.%02d.%04d %02d:%02d:%02d (%d)", gint(day), gint(month), gint(year),
                           gint(hour), gint(minute), gint(second), score);
}

gint saved_games_list_in(const gchar *dir, MarlSavedGame **list)
{
    if (!saved_games_make_dir(dir))
        return -1;
    std::vector<MarlSavedGame> found;
    if (Dir d{opendir(dir)}) {
        while (const struct dirent *e = readdir(d.get()))
            if (gchar *label = saved_game_label(e->d_name, dir))
                found.push_back({label, g_strdup_printf("%s%s%s", dir, "/", e->d_name)});
    }
    *list = g_new(MarlSavedGame, found.size());
    std::copy(found.begin(), found.end(), *list);
    return gint(found.size());
}

gint saved_games_list(MarlSavedGame **list)
{
    GStr dir(saved_games_dir());
    return saved_games_list_in(dir.get(), list);
}

void saved_games_list_free(MarlSavedGame *list, gint count)
{
    for (gint i = 0; i < count; i++) {
        g_free(list[i].label);
        g_free(list[i].path);
    }
    g_free(list);
}
