#include "fileio.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "resources.h"

namespace {

// Old content larger than this is not kept for putting back after a failed
// rewrite in place; the files written here are far smaller.
constexpr off_t kKeepOldAtMost = 1 << 20;

// The texts of the steps, in the order of FileStep.
const gchar *const kStepTexts[] = {
    NULL,
    "opening the file",
    "making room for the new content",
    "writing",
    "cutting the file to its new length",
    "flushing to disk",
    "closing",
    "making the temporary file beside it",
    "setting its permissions",
    "putting it in place",
};
static_assert(G_N_ELEMENTS(kStepTexts) == FILE_STEP_PUTTING_IN_PLACE + 1, "a text for every step");

// Flushes the directory that holds path, where the file system can: the new
// content is in place whatever this gives.
void sync_directory_of(const gchar *path)
{
    GStr dir(g_path_get_dirname(path));
    Fd fd(open(dir.get(), O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC));
    if (fd.get() >= 0)
        (void)fsync(fd.get());
}

gboolean write_at_start(int fd, const gchar *data, gsize len)
{
    if (lseek(fd, 0, SEEK_SET) != 0)
        return FALSE;
    return write_all(fd, data, len);
}

// Writes data over the regular file at target, keeping the file itself. 0 or
// the errno of the failed step, named in *step.
int rewrite_in_place(const gchar *target, const gchar *data, gsize len, FileStep *step)
{
    // Not blocking: what stands there now may no longer be the file looked at.
    Fd fd(open(target, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0) {
        *step = FILE_STEP_OPENING;
        return errno;
    }
    if (!S_ISREG(st.st_mode)) {
        *step = FILE_STEP_OPENING;
        return EINVAL;
    }
    // The old content, to put back if the new one cannot be written whole.
    std::string old;
    gboolean have_old = FALSE;
    if (st.st_size <= kKeepOldAtMost) {
        Fd reader(open(target, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
        int err = 0;
        have_old = reader.get() >= 0 && read_bounded(reader.get(), gsize(st.st_size), &old, &err) && !err
            && old.size() == gsize(st.st_size);
    }
    // Room for the new content first, where the file system can promise it:
    // a full disk then fails here, before anything is overwritten.
    if (len > gsize(st.st_size)) {
        const int e = posix_fallocate(fd.get(), 0, off_t(len));
        if (e != 0 && e != EOPNOTSUPP && e != EINVAL) {
            *step = FILE_STEP_MAKING_ROOM;
            return e;
        }
    }
    int err = 0;
    if (!write_at_start(fd.get(), data, len)) {
        err = errno;
        *step = FILE_STEP_WRITING;
    } else if (ftruncate(fd.get(), off_t(len)) != 0) {
        err = errno;
        *step = FILE_STEP_CUTTING;
    } else if (fsync(fd.get()) != 0) {
        err = errno;
        *step = FILE_STEP_FLUSHING;
    }
    if (err) {
        if (have_old && write_at_start(fd.get(), old.data(), old.size()))
            (void)!ftruncate(fd.get(), st.st_size);
        fsync(fd.get());
        return err;
    }
    if (close(fd.release()) != 0) {
        *step = FILE_STEP_CLOSING;
        return errno;
    }
    return 0;
}

} // namespace

const gchar *file_step_text(FileStep step)
{
    return step >= 0 && size_t(step) < G_N_ELEMENTS(kStepTexts) ? kStepTexts[step] : NULL;
}

gboolean read_bounded(int fd, gsize limit, std::string *out, int *err)
{
    if (err)
        *err = 0;
    gchar buf[16384];
    for (;;) {
        const ssize_t n = fd_read(fd, buf, sizeof buf);
        if (n < 0 && err)
            *err = errno;
        if (n <= 0)
            return TRUE;
        out->append(buf, size_t(n));
        if (out->size() > limit)
            return FALSE;
    }
}

int replace_file(const gchar *tmp_template, const gchar *target, const gchar *data, gsize len,
                 mode_t create_mode, int chmod_to, FileStep *failed_step)
{
    FileStep unused_step = FILE_STEP_NONE;
    FileStep *step = failed_step ? failed_step : &unused_step;
    *step = FILE_STEP_NONE;
    struct stat st;
    const gboolean existing_file = lstat(target, &st) == 0 && S_ISREG(st.st_mode);
    // A rename would give the name a new file and leave the other links on the old one.
    if (existing_file && st.st_nlink > 1)
        return rewrite_in_place(target, data, len, step);

    GStr tmp(g_strdup(tmp_template));
    const int fd = g_mkstemp_full(tmp.get(), O_WRONLY | O_CLOEXEC, int(create_mode));
    if (fd == -1) {
        const int err = errno;
        *step = FILE_STEP_MAKING_TEMPORARY;
        // Nothing can be made beside the file (a read-only directory, a
        // full one): the file itself may still take its new content.
        if (existing_file) {
            FileStep in_place_step = FILE_STEP_NONE;
            const int in_place = rewrite_in_place(target, data, len, &in_place_step);
            // When the file cannot even be opened, the first failure says more.
            if (in_place == 0 || in_place_step != FILE_STEP_OPENING) {
                *step = in_place ? in_place_step : FILE_STEP_NONE;
                return in_place;
            }
        }
        return err;
    }
    int err = 0;
    if (chmod_to != -1 && fchmod(fd, mode_t(chmod_to)) != 0) {
        err = errno;
        *step = FILE_STEP_SETTING_PERMISSIONS;
    }
    if (!err && !write_all(fd, data, len)) {
        err = errno;
        *step = FILE_STEP_WRITING;
    }
    if (!err && fsync(fd) != 0) {
        err = errno;
        *step = FILE_STEP_FLUSHING;
    }
    if (close(fd) != 0 && !err) {
        err = errno;
        *step = FILE_STEP_CLOSING;
    }
    if (!err && rename(tmp.get(), target) != 0) {
        err = errno;
        *step = FILE_STEP_PUTTING_IN_PLACE;
    }
    if (err)
        unlink(tmp.get());
    else
        sync_directory_of(target); // a power cut must not bring back the old name's file
    return err;
}

gint remove_stale_temporaries(const gchar *dir, const gchar *pattern, gint max_age_s,
                              gboolean (*ours)(const gchar *name, int fd))
{
    Dir d(opendir(dir));
    if (!d)
        return 0;
    GPatternSpec *glob = g_pattern_spec_new(pattern);
    const time_t now = time(NULL);
    gint removed = 0;
    while (const struct dirent *e = readdir(d.get())) {
        if (!g_pattern_spec_match_string(glob, e->d_name))
            continue;
        struct stat st;
        if (fstatat(dirfd(d.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (now - st.st_mtime <= max_age_s)
            continue;
        if (ours) {
            Fd fd(openat(dirfd(d.get()), e->d_name, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
            if (fd.get() < 0 || !ours(e->d_name, fd.get()))
                continue;
        }
        if (unlinkat(dirfd(d.get()), e->d_name, 0) == 0)
            removed++;
    }
    g_pattern_spec_free(glob);
    return removed;
}
