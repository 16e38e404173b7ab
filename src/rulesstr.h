// rulesstr: the rules record and its ten-character string, as saved games
// and the score file hold it: each field's bounds, the classic rules, the
// older five-field form. Only GLib and the C library, so that the score
// writer checks a rules string without the game's state.
#pragma once

#include <glib.h>

struct MarlGameRules {
    gint width;
    gint height;
    gint colors;
    gint next;
    gint destroy;
};

// The classic rules (9, 9, 7, 3, 5).
MarlGameRules rules_get_classic();
// The bounds of each field, both inclusive: 4, 4, 3, 2, 3 and 99 in every field.
MarlGameRules rules_get_lowest();
MarlGameRules rules_get_highest();
// TRUE when every field lies in its range.
gboolean _rules_check_rules(MarlGameRules r);
// The ten-character rules string of r (caller frees), or NULL when r is invalid.
gchar *_rules_to_str(MarlGameRules r);
// The rules string of the classic rules ("0909070305").
gchar *rules_get_classic_as_str();
// Number of characters of a rules string (10).
gint rules_get_str_len();
// TRUE when rstr is a well-formed rules string of valid rules.
gboolean rules_check_str(const gchar *rstr);
// Parses s into the out-parameters; FALSE (and nothing written) when s does not check.
gboolean rules_get_from_str(const gchar *s, gint *width, gint *height, gint *colors,
                            gint *next, gint *destroy);
// Rules string from the older five-field form, or NULL.
gchar *rules_conv_3_0_to_str(const gchar *w, const gchar *h, const gchar *c,
                             const gchar *n, const gchar *d);
