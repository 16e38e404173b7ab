// The system calls the fault-injection build wraps, listed once: the shim's
// FaultCall values, its declarations of the real calls and the link's
// --wrap options (tests/CMakeLists.txt reads the names from the lines
// below) all come from here. X(value name, call, result, parameters).
#pragma once

#define FAULT_WRAPPED_CALLS(X)                                               \
    X(CLOSE_RANGE, close_range, int, (unsigned first, unsigned last, int flags)) \
    X(FDATASYNC, fdatasync, int, (int fd))                                   \
    X(FSYNC, fsync, int, (int fd))                                           \
    X(FTRUNCATE, ftruncate, int, (int fd, off_t len))                        \
    X(PIPE2, pipe2, int, (int fds[2], int flags))                            \
    X(POSIX_FALLOCATE, posix_fallocate, int, (int fd, off_t off, off_t len)) \
    X(POSIX_SPAWN, posix_spawn, int,                                         \
      (pid_t *pid, const char *path, const posix_spawn_file_actions_t *actions, \
       const posix_spawnattr_t *attr, char *const argv[], char *const envp[])) \
    X(PREAD, pread, ssize_t, (int fd, void *buf, size_t n, off_t off))       \
    X(PWRITE, pwrite, ssize_t, (int fd, const void *buf, size_t n, off_t off)) \
    X(READ, read, ssize_t, (int fd, void *buf, size_t n))                    \
    X(WRITE, write, ssize_t, (int fd, const void *buf, size_t n))
