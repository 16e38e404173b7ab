// resources: owning handles for the C resources the modules use (GLib
// memory, GObject references and errors, FILE streams, directory streams,
// file descriptors, theme rc handles and themes), so early returns never leak.
#pragma once

#include <dirent.h>
#include <glib-object.h>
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
    // Holds fd instead, closing the one it held.
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = fd;
    }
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

// Any other block from g_malloc, g_new and friends.
template <typename T>
using GMem = std::unique_ptr<T, GFree>;

// One reference to a GObject (a GdkPixbuf, a GtkListStore...).
struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GRef = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
    void operator()(GError *error) const { g_error_free(error); }
};
using GErr = std::unique_ptr<GError, GErrorFree>;

// A theme rc handle (themerc), closed with trc_close.
void trc_close(gchar **rcs);
struct RcClose {
    void operator()(gchar **rcs) const { trc_close(rcs); }
};
using RcHandle = std::unique_ptr<gchar *, RcClose>;

// A theme record (theme) and everything it holds, freed with theme_free.
struct MarlTheme;
void theme_free(MarlTheme *theme);
struct ThemeFree {
    void operator()(MarlTheme *theme) const { theme_free(theme); }
};
using ThemePtr = std::unique_ptr<MarlTheme, ThemeFree>;
