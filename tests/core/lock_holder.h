// A child process that holds a lock on a file: a write lock as a score
// writer does, or a read lock as any player can.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "child_process.h"

// The lock is taken when the constructor returns and given up by the
// destructor, or after hold_ms milliseconds when that is not -1.
class LockHolder {
public:
    // close_fd, when not -1, is closed in the holder (a pipe it must not keep open).
    explicit LockHolder(const std::string &path, int close_fd = -1, short type = F_WRLCK,
                        int hold_ms = -1)
    {
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        EXPECT_EQ(pipe(release_), 0);
        pid_ = fork();
        EXPECT_GE(pid_, 0);
        if (pid_ == 0) {
            close(ready[0]);
            close(release_[1]);
            if (close_fd >= 0)
                close(close_fd);
            int fd = open(path.c_str(), type == F_RDLCK ? O_RDONLY : O_RDWR);
            struct flock fl = {};
            fl.l_type = type;
            fl.l_whence = SEEK_SET;
            char ok = fd >= 0 && fcntl(fd, F_SETLK, &fl) == 0 ? 'L' : 'F';
            if (write(ready[1], &ok, 1) != 1)
                _exit(1);
            alarm(10);
            struct pollfd p = {release_[0], POLLIN, 0};
            char c;
            while (poll(&p, 1, hold_ms) > 0 && read(release_[0], &c, 1) > 0) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(release_[0]);
        char c = 0;
        EXPECT_EQ(read(ready[0], &c, 1), 1);
        EXPECT_EQ(c, 'L');
        close(ready[0]);
    }
    ~LockHolder()
    {
        close(release_[1]);
        int status;
        wait_child(pid_, &status, 0);
    }

private:
    pid_t pid_;
    int release_[2];
};
