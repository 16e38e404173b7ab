#include "prefs.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "game.h"
#include "resources.h"

namespace {

const gchar default_theme_name[] = "Big";

struct Prefs {
    gint show_hints = 1;
    gchar *theme_name = NULL;
};
Prefs prefs;

gint clamp(gint v, gint lo, gint hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Leading digits as atoi reads them, held to 32 bits: a hand-edited huge
// number must not overflow before the values are brought into range.
gint parse_number(const gchar *value)
{
    const long v = strtol(value, NULL, 10);
    return v > G_MAXINT ? G_MAXINT : v < G_MININT ? G_MININT : gint(v);
}

void apply_line(const gchar *key, const gchar *value)
{
    if (!g_ascii_strcasecmp(key, "show_hints"))
        prefs.show_hints = pref_parse_bool(value);
    else if (!g_ascii_strcasecmp(key, "theme_name"))
        pref_set_theme_name(value);
    else if (!g_ascii_strcasecmp(key, "rules_xsize"))
        rules_set_width(parse_number(value));
    else if (!g_ascii_strcasecmp(key, "rules_ysize"))
        rules_set_height(parse_number(value));
    else if (!g_ascii_strcasecmp(key, "rules_colors"))
        rules_set_colors(parse_number(value));
    else if (!g_ascii_strcasecmp(key, "rules_next"))
        rules_set_next(parse_number(value));
    else if (!g_ascii_strcasecmp(key, "rules_destroy"))
        rules_set_destroy(parse_number(value));
    else if (!g_ascii_strcasecmp(key, "time_limit"))
        timer_set_limit(parse_number(value));
}

} // namespace

gint pref_get_show_hints() { return prefs.show_hints; }
void pref_set_show_hints(gint show) { prefs.show_hints = show; }

const gchar *pref_get_theme_name() { return prefs.theme_name; }

void pref_set_theme_name(const gchar *name)
{
    // Copy first: name may be the stored string itself.
    gchar *copy = g_strdup(name);
    g_free(prefs.theme_name);
    prefs.theme_name = copy;
}

const gchar *pref_get_default_theme_name() { return default_theme_name; }

gchar *pref_get_rc_path()
{
    const gchar *home = getenv("HOME");
    if (!home)
        return g_strdup(".quorbrc");
    return g_strdup_printf("%s/%s", home, ".quorbrc");
}

gint pref_parse_bool(const gchar *text)
{
    if (!text)
        return 0;
    return !g_ascii_strcasecmp(text, "true") || !g_ascii_strcasecmp(text, "yes")
        || !g_ascii_strcasecmp(text, "1");
}

void load_preferences()
{
    GStr path(pref_get_rc_path());
    load_preferences_from(path.get());
}

void load_preferences_from(const gchar *path)
{
    if (!prefs.theme_name)
        prefs.theme_name = g_strdup(default_theme_name);
    File f(fopen(path, "r"));
    if (!f)
        return;
    // A line longer than the buffer arrives in pieces; each counts as a line.
    gchar buf[1024];
    while (fgets(buf, sizeof buf, f.get())) {
        g_strchomp(buf);
        gchar **parts = g_strsplit(buf, "=", 2);
        if (parts[0] && parts[1] && parts[0][0] && parts[1][0])
            apply_line(parts[0], parts[1]);
        g_strfreev(parts);
    }
}

gchar *save_preferences()
{
    GStr path(pref_get_rc_path());
    return save_preferences_to(path.get());
}

gchar *save_preferences_to(const gchar *path)
{
    File f(fopen(path, "w"));
    if (!f)
        return g_strdup_printf("Can't write to %s: %s", path, g_strerror(errno));
    fprintf(f.get(), "%s=%s\n", "show_hints", prefs.show_hints ? "yes" : "no");
    fprintf(f.get(), "%s=%s\n", "theme_name", prefs.theme_name ? prefs.theme_name : default_theme_name);
    fprintf(f.get(), "%s=%d\n", "rules_xsize", rules_get_width());
    fprintf(f.get(), "%s=%d\n", "rules_ysize", rules_get_height());
    fprintf(f.get(), "%s=%d\n", "rules_colors", rules_get_colors());
    fprintf(f.get(), "%s=%d\n", "rules_next", rules_get_next());
    fprintf(f.get(), "%s=%d\n", "rules_destroy", rules_get_destroy());
    fprintf(f.get(), "%s=%d\n", "time_limit", timer_get_limit());
    return NULL;
}

void pref_clamp_values()
{
    const gint width = clamp(rules_get_width(), 4, 99);
    const gint height = clamp(rules_get_height(), 4, 99);
    // An empty board must always hold a whole turn, so neither the balls of a
    // turn nor a line may need every cell.
    const gint most = width * height - 1;
    rules_set(width, height, clamp(rules_get_colors(), 3, 99),
              clamp(rules_get_next(), 2, MIN(99, most)), clamp(rules_get_destroy(), 3, MIN(99, most)));
    if (timer_get_limit() > 3600)
        timer_set_limit(3600);
}
