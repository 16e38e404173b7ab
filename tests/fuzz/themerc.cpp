// The theme rc reader on any bytes as a file, then every kind of look-up:
// each key the file seems to define, keys a theme asks for, a missing key,
// NULL arguments, the same key twice.
#include <glib.h>

#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "themerc.h"

namespace {

bool blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string stripped(const std::string &s)
{
    size_t a = 0, b = s.size();
    while (a < b && blank(s[a]))
        a++;
    while (b > a && blank(s[b - 1]))
        b--;
    return s.substr(a, b - a);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    gchar **rcs = trc_open(fuzz_scratch_file(data, size).c_str());
    if (!rcs)
        return 0;
    for (gchar **line = rcs; *line; line++) {
        const gchar *eq = strchr(*line, '=');
        if (!eq || (*line)[0] == '\0' || (*line)[0] == '#')
            continue;
        // A key that a line defines is found, with a value stripped at both ends.
        const std::string key = stripped(std::string(*line, size_t(eq - *line)));
        gchar *value = trc_get_str(rcs, key.c_str());
        fuzz_check(value != NULL, "a defined key is not found");
        const size_t len = strlen(value);
        fuzz_check(len == 0 || (!blank(value[0]) && !blank(value[len - 1])), "value not stripped");
        gchar *again = trc_get_str(rcs, key.c_str());
        fuzz_check(again && strcmp(value, again) == 0, "a second look-up differs");
        g_free(again);
        g_free(value);
        trc_get_uint(rcs, key.c_str());
    }
    for (const char *key : {"cell", "ball.numbers", "ball.1.still", "ball.1.jump.numbers", "ball.1.jump.1.usec", ""}) {
        g_free(trc_get_str(rcs, key));
        trc_get_uint(rcs, key);
    }
    fuzz_check(trc_get_str(rcs, NULL) == NULL, "NULL key answered");
    fuzz_check(trc_get_uint(NULL, "cell") == -1, "NULL handle answered");
    trc_close(rcs);
    return 0;
}
