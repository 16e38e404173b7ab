// A child process that holds a write lock on a file, as a score writer does.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

// The lock is taken when the constructor returns and given up by the destructor.
class LockHolder {
public:
    // close_fd, when not -1, is closed in the holder (a pipe it must not keep open).
    explicit LockHolder(const std::string &path, int close_fd = -1)
    {
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        EXPECT_EQ(pipe(release_), 0);
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(release_[1]);
            if (close_fd >= 0)
                close(close_fd);
            int fd = open(path.c_str(), O_RDWR);
            struct flock fl = {};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            char ok = fd >= 0 && fcntl(fd, F_SETLK, &fl) == 0 ? 'L' : 'F';
            if (write(ready[1], &ok, 1) != 1)
                _exit(1);
            alarm(10);
            char c;
            while (read(release_[0], &c, 1) > 0) {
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
        waitpid(pid_, &status, 0);
    }

private:
    pid_t pid_;
    int release_[2];
};

