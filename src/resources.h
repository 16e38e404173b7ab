// resources: owning handles for the C resources the modules use (GLib
// memory, FILE streams, directory streams), so early returns never leak.
#pragma once

#include <dirent.h>
#include <glib.h>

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
