// scores: the shared score file's line format, the ten-slot score table of the
// rules in force, and the entries of other rules sets kept to be written back.
#pragma once

#include <glib.h>

#define MARL_SCORE_NAME_LEN 30
#define MARL_SCORE_DATE_LEN 60
#define MARL_SCORE_SLOTS 10
// read_score reads the file in pieces of at most this many bytes: a longer
// line is read as several.
#define MARL_SCORE_LINE_PIECE 1023

struct MarlScore {
    gchar name[MARL_SCORE_NAME_LEN]; // UTF-8, NUL-terminated unless 30 bytes long
    gint score;
    gchar date[MARL_SCORE_DATE_LEN]; // UTF-8, same convention
};

struct MarlOtherScore {
    gchar name[MARL_SCORE_NAME_LEN];
    gint score;
    gchar date[MARL_SCORE_DATE_LEN];
    gchar *rules; // owned copy of the rules string
};

// Reads the score file into table (ten slots, current rules, best first) and,
// when others is not NULL (*others must be NULL), the other-rules entries:
// the ten best of each rules set, in the file's order. FALSE when the file
// cannot be opened; the table is cleared either way. A read that the file
// changed under (a rewrite was under way) is made again, for a second or a
// few times at most.
gboolean read_score(MarlScore *table, MarlOtherScore **others, gint *count);
// Slot 0..9 the entry now holds, or -1.
gint insert_score(MarlScore *table, MarlScore entry);
void free_other_scores(MarlOtherScore *others, gint count);
// qsort comparison: negative when a has the higher score.
int compare_scores(const void *a, const void *b);

// New score line "name\tscore\tdate\trules\n"; name and date are read up to
// their field bounds, so unterminated fields are safe, and their control
// characters (TAB and line breaks among them) are written as blanks, so that
// every entry read comes out as one line the writer accepts.
gchar *score_line(const gchar *name, gint score, const gchar *date, const gchar *rules);

// How the file is cut up, for the reader and the writer alike. A line is
// the bytes up to and with a line feed, or up to the end of the file. A line
// that holds a NUL byte is hidden and skipped whole: a rewrite hides a line
// by writing a NUL into it, and a line that a cut-short write tore holds
// the NUL bytes of the space it was written into. Any other line is read in
// pieces of at most MARL_SCORE_LINE_PIECE bytes (the last one with the line
// feed). Returns the length of the piece that starts at pos (< len) of
// text; *hidden tells whether it is a hidden line.
gsize score_file_piece(const gchar *text, gsize len, gsize pos, gboolean *hidden);

// The line score_line makes of the entry read_score reads from a piece of
// len bytes (not hidden): as the table holds it when as_current (name and
// date made UTF-8), else as the other-rules list holds it (unconverted).
// NULL when read_score skips the piece.
gchar *score_piece_line(const gchar *piece, gsize len, gboolean as_current);

// Copies src into a field of size bytes (NUL-terminated when shorter), cut so
// that the text stays valid UTF-8: at a character boundary, and before the
// first byte that is not UTF-8.
void score_copy_utf8(gchar *field, gsize size, const gchar *src);

// Internal, for tests: read_score on an explicit file.
gboolean read_score_from(const gchar *path, MarlScore *table, MarlOtherScore **others,
                         gint *count);
// Internal, for tests: the file read_score reads; NULL restores the installed
// score file. Nothing else (no environment variable) changes it.
void scores_set_file(const gchar *path);
// Internal: the longest read_score waits for a writer's lock, in microseconds.
void scores_set_lock_wait(gint64 usec);
