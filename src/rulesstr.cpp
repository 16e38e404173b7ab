/*
 * Turns the five rules into a string of ten decimal digits and back, with one range check guarding
 * both directions. Writing goes through _rules_to_str, which refuses a record outside the bounds.
 * Reading goes through scan_rules, whether the caller wants a verdict or the fields. The older
 * form of five separate strings is turned into numbers first and then takes the same writing path.
 */
#include "rulesstr.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Serves printing and scanning: two is the least width printed and the most characters scanned per
// field, so 0909070305 splits into 9, 9, 7, 3, 5.
const gchar save_fmt[] = "%02u%02u%02u%02u%02u";
const gint save_fmt_len = 10;

const MarlGameRules classic_rules = {9, 9, 7, 3, 5};
const MarlGameRules lowest_rules = {4, 4, 3, 2, 3};
// A value above 99 would print three digits and break the fixed length.
const MarlGameRules highest_rules = {99, 99, 99, 99, 99};

gboolean in_range(gint v, gint lo, gint hi) { return v >= lo && v <= hi; }

} // namespace

MarlGameRules rules_get_classic() { return classic_rules; }
MarlGameRules rules_get_lowest() { return lowest_rules; }
MarlGameRules rules_get_highest() { return highest_rules; }

gboolean _rules_check_rules(MarlGameRules r)
{
    const MarlGameRules &lo = lowest_rules, &hi = highest_rules;
    return in_range(r.width, lo.width, hi.width) && in_range(r.height, lo.height, hi.height)
        && in_range(r.colors, lo.colors, hi.colors) && in_range(r.next, lo.next, hi.next)
        && in_range(r.destroy, lo.destroy, hi.destroy);
}

gchar *_rules_to_str(MarlGameRules r)
{
    if (!_rules_check_rules(r))
        return NULL;
    return g_strdup_printf(save_fmt, unsigned(r.width), unsigned(r.height), unsigned(r.colors),
                           unsigned(r.next), unsigned(r.destroy));
}

gchar *rules_get_classic_as_str() { return _rules_to_str(classic_rules); }
gint rules_get_str_len() { return save_fmt_len; }

namespace {

// Reads a rules string that has passed its checks, or reports failure.
gboolean scan_rules(const gchar *rstr, MarlGameRules *out)
{
    if (!rstr || strlen(rstr) != size_t(save_fmt_len))
        return FALSE;
    // sscanf skips white space without counting it in the width: a space followed by 909070305
    // would pass as 90, 90, 70, 30, 5.
    if (strpbrk(rstr, " \t\r\n"))
        return FALSE;
    unsigned w, h, c, n, d;
    if (sscanf(rstr, save_fmt, &w, &h, &c, &n, &d) != 5)
        return FALSE;
    // A negative field reads as a huge unsigned value and fails the ranges.
    MarlGameRules r = {gint(w), gint(h), gint(c), gint(n), gint(d)};
    if (!_rules_check_rules(r))
        return FALSE;
    *out = r;
    return TRUE;
}

} // namespace

gboolean rules_check_str(const gchar *rstr)
{
    MarlGameRules r;
    return scan_rules(rstr, &r);
}

gboolean rules_get_from_str(const gchar *s, gint *width, gint *height, gint *colors, gint *next,
                            gint *destroy)
{
    MarlGameRules r;
    if (!scan_rules(s, &r))
        return FALSE;
    *width = r.width;
    *height = r.height;
    *colors = r.colors;
    *next = r.next;
    *destroy = r.destroy;
    return TRUE;
}

gchar *rules_conv_3_0_to_str(const gchar *w, const gchar *h, const gchar *c, const gchar *n,
                             const gchar *d)
{
    const gchar *fields[] = {w, h, c, n, d};
    gint values[5];
    for (int i = 0; i < 5; i++) {
        if (!fields[i] || !*fields[i])
            return NULL;
        // strtol's long may not fit; clamp so that huge values stay out of range.
        long v = strtol(fields[i], NULL, 10);
        // With a 64-bit long, 4294967305 would otherwise narrow to 9 and pass.
        values[i] = v > G_MAXINT ? G_MAXINT : v < G_MININT ? G_MININT : gint(v);
    }
    // Text that starts with no number was read as 0, below every lower bound, so it gives NULL
    // here.
    return _rules_to_str({values[0], values[1], values[2], values[3], values[4]});
}

