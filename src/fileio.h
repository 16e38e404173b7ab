// fileio: whole-file writes that replace a file in one step, shared by the
// saved games and the preferences file.
#pragma once

#include <glib.h>
#include <sys/types.h>

// Writes all len bytes of data to fd, going on after short writes and
// EINTR; FALSE with errno set.
gboolean write_all(int fd, const gchar *data, gsize len);

// Writes data to a new file made from tmp_template (a path ending in
// "XXXXXX", in target's directory), created with create_mode and then given
// chmod_to unless that is -1, flushes it to disk and renames it to target,
// so target is either what it was or the whole new content. 0, or the errno
// of the step that failed; the new file is then removed.
int replace_file(const gchar *tmp_template, const gchar *target, const gchar *data, gsize len,
                 mode_t create_mode, int chmod_to);
