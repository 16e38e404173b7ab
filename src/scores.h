// scores: the game's reading of the shared score file (its line format and
// design are scoreline's): the ten-slot score table of the rules in force,
// and the entries of other rules sets kept to be written back.
#pragma once

#include <glib.h>

#include "scoreline.h"

#define MARL_SCORE_SLOTS 10

// Names and dates are the bytes the file's line held (cut to the field's
// bound), or those of a new result, which the game makes UTF-8. Nothing is
// converted on the way in or out, so that what the game sends back for an
// entry read is that entry byte for byte; score_field_text makes a field
// fit to be shown.
struct MarlScore {
    gchar name[MARL_SCORE_NAME_LEN]; // NUL-terminated unless 30 bytes long
    gint score;
    gchar date[MARL_SCORE_DATE_LEN]; // same convention
};

struct MarlOtherScore {
    gchar name[MARL_SCORE_NAME_LEN];
    gint score;
    gchar date[MARL_SCORE_DATE_LEN];
    gchar *rules; // owned copy of the rules string
};

// Reads the score file into table (ten slots, current rules, best first) and,
// when others is not NULL (*others must be NULL), the other-rules entries:
// the ten best of each rules set, in the file's order. Entries that read
// alike (name, score, date, rules) are as many results as one stretch of
// the file holds (ScoreStretches): copies a rewrite cut short left are not
// counted again. FALSE when the file cannot be opened or no read of it is
// proven; the table is cleared either way. No lock is taken: a read that
// the file changed under (a rewrite was under way) is made again, for a
// second or a few times at most.
gboolean read_score(MarlScore *table, MarlOtherScore **others, gint *count);
// Slot 0..9 the entry now holds, or -1.
gint insert_score(MarlScore *table, MarlScore entry);
void free_other_scores(MarlOtherScore *others, gint count);
// qsort comparison: negative when a has the higher score.
int compare_scores(const void *a, const void *b);

// A field (size bytes, NUL-terminated when shorter) as UTF-8 to be shown:
// as it is when it is UTF-8 (without the part of a character that its bound
// cut off), else converted from the locale's character set, and "Unknown"
// when that fails.
gchar *score_field_text(const gchar *field, gsize size);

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
// Internal, for tests: hook runs before each read of the file that
// read_score makes (attempt 0 first); NULL: none.
void scores_set_read_hook(void (*hook)(int attempt, gpointer data), gpointer data);
