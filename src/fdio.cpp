#include "fdio.h"

#include <unistd.h>

#include <cerrno>

ssize_t fd_read(int fd, void *buf, size_t len, off_t at)
{
    for (;;) {
        const ssize_t n = at < 0 ? read(fd, buf, len) : pread(fd, buf, len, at);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

gboolean fd_read_full(int fd, void *buf, size_t len, off_t at)
{
    char *p = static_cast<char *>(buf);
    while (len > 0) {
        const ssize_t n = fd_read(fd, p, len, at);
        if (n <= 0)
            return FALSE;
        p += n;
        len -= size_t(n);
        if (at >= 0)
            at += n;
    }
    return TRUE;
}

gboolean fd_write_all(int fd, const void *buf, size_t len, off_t at)
{
    const char *p = static_cast<const char *>(buf);
    while (len > 0) {
        const ssize_t n = at < 0 ? write(fd, p, len) : pwrite(fd, p, len, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return FALSE;
        }
        p += n;
        len -= size_t(n);
        if (at >= 0)
            at += n;
    }
    return TRUE;
}
