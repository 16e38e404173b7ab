/*
 * Joins rules and score unchanged, then appends each value zero-padded, so 7 becomes "07".
 */
#include "save_text.h"

#include <glib.h>

std::string save_text(const std::string &rules, const std::string &score, const std::vector<int> &values)
{
    std::string s = rules + score;
    for (int v : values) {
        gchar two[8];
        g_snprintf(two, sizeof two, "%02d", v);
        s += two;
    }
    return s;
}
