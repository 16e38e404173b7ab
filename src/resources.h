// resources: owning handles for the C resources the modules use (GLib
// memory, FILE streams, directory streams, file descriptors), so early
// returns never leak.
#pragma once

#include <dirent.h>
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

struct GFree {
    void operator()(void *p) const { g_free(p); }
};
struct FileClose {
    void operator()(FILE *f) const { fclose(f); }
};
struct DirClose {
    void operator()(DIR *d) const { closedir(d); }
};

// A string (or array) from g_malloc and friends.
using GStr = std::unique_ptr<gchar, GFree>;
using File = std::unique_ptr<FILE, FileClose>;
using Dir = std::unique_ptr<DIR, DirClose>;

// A file descriptor, closed when the handle goes unless released first.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }
    // Hands the descriptor over; the handle no longer closes it.
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// A NULL-terminated string array from g_strsplit and friends.
struct StrvFree {
    void operator()(gchar **v) const { g_strfreev(v); }
};
using Strv = std::unique_ptr<gchar *, StrvFree>;
