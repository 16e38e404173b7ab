#include "themerc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Closes a file descriptor on every return path.
struct FdGuard {
    int fd;
    ~FdGuard()
    {
        if (fd >= 0)
            close(fd);
    }
};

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

} // namespace

gchar **trc_open(const gchar *fname)
{
    FdGuard file{open(fname, O_RDONLY)};
    if (file.fd < 0) {
        fprintf(stderr, "%s: open() %s failed: %s\n", "trc_open", fname, g_strerror(errno));
        return NULL;
    }
    struct stat st;
    if (fstat(file.fd, &st) != 0) {
        fprintf(stderr, "%s: fstat() failed: %s\n", "trc_open", g_strerror(errno));
        return NULL;
    }
    if (st.st_size == 0) {
        fprintf(stderr, "%s: zero length file.\n", "trc_open");
        return NULL;
    }
    const gsize size = gsize(st.st_size);
    gchar *buf = static_cast<gchar *>(g_try_malloc(size + 1));
    if (!buf) {
        fprintf(stderr, "%s: malloc() failed: cannot alloc %lld bytes\n", "trc_open",
                static_cast<long long>(st.st_size));
        return NULL;
    }
    const ssize_t got = read(file.fd, buf, size);
    if (got < 0 || gsize(got) != size) {
        const int err = errno;
        g_free(buf);
        if (got < 0)
            fprintf(stderr, "%s: read() failed: %s\n", "trc_open", g_strerror(err));
        else
            fprintf(stderr, "%s: read() reads less bytes than expected =/\n", "trc_open");
        return NULL;
    }
    // The text ends at the first NUL byte, if the file holds one.
    buf[size] = '\0';
    gchar **lines = g_strsplit(buf, "\n", -1);
    g_free(buf);
    return lines;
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
    gchar *text = trc_get_str(rcs, param);
    if (!text)
        return -1;
    const gint value = read_decimal(text);
    g_free(text);
    return value;
}
