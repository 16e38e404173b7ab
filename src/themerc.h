// themerc: reads a theme description file ("key = value" lines and "#"
// comment lines) and looks up its values by key. No state of its own.
#pragma once

#include <glib.h>

// The file's lines (NULL-terminated, g_strfreev form), or NULL after printing
// why on standard error; a file of more than 1 MiB is refused unread. Free
// with trc_close.
gchar **trc_open(const gchar *fname);
// The same without a word on standard error, for a read whose failure is
// reported by a later trc_open of the same file.
gchar **trc_open_quiet(const gchar *fname);
// Frees a handle from trc_open; NULL is ignored.
void trc_close(gchar **rcs);
// New copy of the stripped value of the first line defining param (caller
// frees), or NULL when no line defines it or an argument is NULL.
gchar *trc_get_str(gchar **rcs, const gchar *param);
// The value read as a decimal integer the way atoi reads it (non-numeric
// text gives 0); -1 when the key is not defined.
gint trc_get_uint(gchar **rcs, const gchar *param);
