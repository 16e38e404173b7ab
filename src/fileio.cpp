#include "fileio.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "resources.h"

gboolean write_all(int fd, const gchar *data, gsize len)
{
    while (len > 0) {
        const ssize_t n = write(fd, data, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return FALSE;
        }
        data += n;
        len -= gsize(n);
    }
    return TRUE;
}

int replace_file(const gchar *tmp_template, const gchar *target, const gchar *data, gsize len,
                 mode_t create_mode, int chmod_to)
{
    GStr tmp(g_strdup(tmp_template));
    const int fd = g_mkstemp_full(tmp.get(), O_WRONLY | O_CLOEXEC, int(create_mode));
    if (fd == -1)
        return errno;
    int err = 0;
    if (chmod_to != -1 && fchmod(fd, mode_t(chmod_to)) != 0)
        err = errno;
    if (!err && !write_all(fd, data, len))
        err = errno;
    if (!err && fsync(fd) != 0)
        err = errno;
    if (close(fd) != 0 && !err)
        err = errno;
    if (!err && rename(tmp.get(), target) != 0)
        err = errno;
    if (err)
        unlink(tmp.get());
    return err;
}
