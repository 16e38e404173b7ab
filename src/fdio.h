// fdio: the one read and the one write of a descriptor that go on after a
// signal interrupts them (EINTR), for the game and the privileged score
// writer alike; everything that loops over reads or writes builds on them.
#pragma once

#include <glib.h>
#include <sys/types.h>

// One read of at most len bytes, at the offset at (pread), or where fd
// stands when at is -1; made again when a signal interrupts it. What the
// read gives: the bytes read, 0 at the end, -1 with errno set.
ssize_t fd_read(int fd, void *buf, size_t len, off_t at = -1);

// Reads exactly len bytes (from at, or where fd stands when at is -1),
// going on after short reads; FALSE on the end of the file or an error.
gboolean fd_read_full(int fd, void *buf, size_t len, off_t at = -1);

// Writes all len bytes (at the offset at, or where fd stands when at is
// -1), going on after short writes and EINTR; FALSE with errno set (EIO for
// a write that took nothing).
gboolean fd_write_all(int fd, const void *buf, size_t len, off_t at = -1);
