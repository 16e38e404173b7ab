#include "themerc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "resources.h"

namespace {

constexpr off_t kMaxRcSize = 1 << 20;

// Space, tab, line feed, vertical tab, form feed, carriage return; GLib's
// g_strstrip leaves the vertical tab in place.
gboolean is_blank(gchar c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Strips blanks from both ends in place and gives s.
gchar *strip(gchar *s)
{
    gchar *start = s;
    while (is_blank(*start))
        start++;
    gsize len = strlen(start);
    while (len > 0 && is_blank(start[len - 1]))
        len--;
    memmove(s, start, len);
    s[len] = '\0';
    return s;
}

// atoi's reading (optional sign, then digits up to the first other
// character), but clamped to 32 bits instead of overflowing.
gint read_decimal(const gchar *s)
{
    while (is_blank(*s))
        s++;
    gboolean negative = FALSE;
    if (*s == '+' || *s == '-')
        negative = *s++ == '-';
    gint64 value = 0;
    for (; g_ascii_isdigit(*s); s++) {
        value = value * 10 + (*s - '0');
        if (value > gint64(G_MAXINT32) + 1)
            value = gint64(G_MAXINT32) + 1;
    }
    if (negative)
        value = -value;
    return gint(CLAMP(value, gint64(G_MININT32), gint64(G_MAXINT32)));
}

// fprintf to report, unless it is NULL.
G_GNUC_PRINTF(2, 3) void say(FILE *report, const gchar *format, ...)
{
    if (!report)
        return;
    va_list args;
    va_start(args, format);
    vfprintf(report, format, args);
    va_end(args);
}

// The text of errno for a report; nothing is looked up for no report, so a
// quiet read touches neither the locale nor the environment.
const gchar *error_text(FILE *report)
{
    return report ? g_strerror(errno) : "";
}

// trc_open's work; report is where it says why it fails, or NULL for nowhere.
gchar **open_rc(const gchar *fname, FILE *report)
{
    // Without O_NONBLOCK, opening a FIFO would wait for a writer.
    Fd file(open(fname, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) {
        say(report, "%s: open() %s failed: %s\n", "trc_open", fname, error_text(report));
        return NULL;
    }
    struct stat st;
    if (fstat(file.get(), &st) != 0) {
        say(report, "%s: fstat() failed: %s\n", "trc_open", error_text(report));
        return NULL;
    }
    // A FIFO, socket or device could block the read or never end, and is
    // refused at once. A directory goes on to fail its read.
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        say(report, "%s: open() %s failed: %s\n", "trc_open", fname, "not a regular file");
        return NULL;
    }
    if (st.st_size == 0) {
        say(report, "%s: zero length file.\n", "trc_open");
        return NULL;
    }
    // No theme description comes near this; a larger file is not one, and
    // is refused before anything of it is read.
    if (S_ISREG(st.st_mode) && st.st_size > kMaxRcSize) {
        say(report, "%s: %s is larger than %lld bytes; not a theme description\n", "trc_open", fname,
            static_cast<long long>(kMaxRcSize));
        return NULL;
    }
    const gsize size = gsize(st.st_size);
    GMem<gchar> buf(static_cast<gchar *>(g_try_malloc(size + 1)));
    if (!buf) {
        say(report, "%s: malloc() failed: cannot alloc %lld bytes\n", "trc_open",
            static_cast<long long>(st.st_size));
        return NULL;
    }
    const ssize_t got = read(file.get(), buf.get(), size);
    if (got < 0) {
        say(report, "%s: read() failed: %s\n", "trc_open", error_text(report));
        return NULL;
    }
    if (gsize(got) != size) {
        say(report, "%s: read() reads less bytes than expected =/\n", "trc_open");
        return NULL;
    }
    // The text ends at the first NUL byte, if the file holds one.
    buf.get()[size] = '\0';
    return g_strsplit(buf.get(), "\n", -1);
}

} // namespace

gchar **trc_open(const gchar *fname)
{
    return open_rc(fname, stderr);
}

gchar **trc_open_quiet(const gchar *fname)
{
    return open_rc(fname, NULL);
}

void trc_close(gchar **rcs)
{
    if (rcs)
        g_strfreev(rcs);
}

gchar *trc_get_str(gchar **rcs, const gchar *param)
{
    if (!rcs) {
        fprintf(stderr, "%s called with uninitialised rcs. strange. \n", "trc_get_str");
        return NULL;
    }
    if (!param) {
        fprintf(stderr, "%s called with NULL param. strange. \n", "trc_get_str");
        return NULL;
    }
    // Called once per key for every key of a theme: the lines are compared in
    // place, and only the matching one is copied.
    const gsize param_len = strlen(param);
    for (gchar **line = rcs; *line; line++) {
        if ((*line)[0] == '\0' || (*line)[0] == '#')
            continue;
        // The key is the text before the first "=", without blanks around it.
        const gchar *eq = strchr(*line, '=');
        if (!eq)
            continue;
        const gchar *key = *line;
        while (key < eq && is_blank(*key))
            key++;
        const gchar *key_end = eq;
        while (key_end > key && is_blank(key_end[-1]))
            key_end--;
        if (gsize(key_end - key) == param_len && memcmp(key, param, param_len) == 0)
            return strip(g_strdup(eq + 1));
    }
    return NULL;
}

gint trc_get_uint(gchar **rcs, const gchar *param)
{
    GStr text(trc_get_str(rcs, param));
    return text ? read_decimal(text.get()) : -1;
}
