// fileio: whole-file writes that replace a file in one step, or rewrite it in
// place where it cannot be replaced, shared by the saved games and the
// preferences file; bounded reads; and the removal of temporary files a
// killed write left.
#pragma once

#include <glib.h>
#include <sys/types.h>

#include <string>

#include "fdio.h"

// Writes all len bytes of data to fd where it stands (fd_write_all).
inline gboolean write_all(int fd, const gchar *data, gsize len) { return fd_write_all(fd, data, len); }

// Appends to *out what fd gives from where it stands, up to its end, a
// failed read (its errno in *err when err is given, else 0 there) or more
// than limit bytes, going on after EINTR; FALSE when more than limit bytes
// came (a few more than limit may be in *out then).
gboolean read_bounded(int fd, gsize limit, std::string *out, int *err = NULL);

// The steps of replace_file, for naming the one that failed.
enum FileStep {
    FILE_STEP_NONE,
    FILE_STEP_OPENING,
    FILE_STEP_MAKING_ROOM,
    FILE_STEP_WRITING,
    FILE_STEP_CUTTING,
    FILE_STEP_FLUSHING,
    FILE_STEP_CLOSING,
    FILE_STEP_MAKING_TEMPORARY,
    FILE_STEP_SETTING_PERMISSIONS,
    FILE_STEP_PUTTING_IN_PLACE,
};

// The short static text naming a step in error messages; NULL for
// FILE_STEP_NONE and for values that are no step.
const gchar *file_step_text(FileStep step);

// Writes data to a new file made from tmp_template (a path ending in
// "XXXXXX", in target's directory), created with create_mode and then given
// chmod_to unless that is -1, flushes it to disk and renames it to target,
// so target is either what it was or the whole new content.
//
// Where that cannot be done and target is an existing regular file (no
// temporary file can be made beside it, as in a read-only directory), or
// where target has other hard links that a rename would split from it, the
// file is rewritten in place instead: the new content over the old, cut to
// its length and flushed, so it stays the same file with its own mode. A
// failed rewrite puts the old content back as far as it can.
//
// 0, or the errno of the step that failed, with *failed_step (when not NULL)
// set to that step (FILE_STEP_NONE on success); a temporary file is removed.
int replace_file(const gchar *tmp_template, const gchar *target, const gchar *data, gsize len,
                 mode_t create_mode, int chmod_to, FileStep *failed_step = NULL);

// Removes the regular files in dir whose names match pattern (a glob such as
// ".quorbrc.??????", the temporary names a template gives),
// that were last changed more than max_age_s seconds ago and, when ours is
// given, that it takes for the writer's own (it gets a descriptor open on
// the file): what writes killed before their rename left. The number removed.
gint remove_stale_temporaries(const gchar *dir, const gchar *pattern, gint max_age_s,
                              gboolean (*ours)(const gchar *name, int fd) = NULL);
