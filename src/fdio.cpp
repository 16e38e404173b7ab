#include "fdio.h"

#include <unistd.h>

#include <cerrno>

namespace {

// One write, made again when a signal interrupts it.
ssize_t fd_write(int fd, const void *buf, size_t len, off_t at)
{
    for (;;) {
        const ssize_t n = at < 0 ? write(fd, buf, len) : pwrite(fd, buf, len, at);
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

// Moves all len bytes through transfer (fd_read or fd_write), which may take
// them in parts: 1 when all moved, else what the transfer that moved nothing
// or failed gave (0 or -1).
template <typename Byte, typename Transfer>
ssize_t transfer_all(Transfer transfer, int fd, Byte *p, size_t len, off_t at)
{
    while (len > 0) {
        const ssize_t n = transfer(fd, p, len, at);
        if (n <= 0)
            return n;
        p += n;
        len -= size_t(n);
        if (at >= 0)
            at += n;
    }
    return 1;
}

} // namespace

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
    return transfer_all(fd_read, fd, static_cast<char *>(buf), len, at) > 0;
}

gboolean fd_write_all(int fd, const void *buf, size_t len, off_t at)
{
    const ssize_t n = transfer_all(fd_write, fd, static_cast<const char *>(buf), len, at);
    // A write that took nothing sets no errno of its own.
    if (n == 0)
        errno = EIO;
    return n > 0;
}
