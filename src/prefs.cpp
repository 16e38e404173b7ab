#include "prefs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "fileio.h"
#include "game.h"
#include "resources.h"

namespace {

const gchar default_theme_name[] = "Big";

// The theme a first start gets on a dense screen instead of the default.
const gchar dense_screen_theme_name[] = "Huge";

struct Prefs {
    gint show_hints = 1;
    gchar *theme_name = NULL;
    bool theme_name_read = false; // an rc file named a theme
};
Prefs prefs;

// Leading digits as atoi reads them, held to 32 bits: a hand-edited huge
// number must not overflow before the values are brought into range.
gint parse_number(const gchar *value)
{
    const long v = strtol(value, NULL, 10);
    return v > G_MAXINT ? G_MAXINT : v < G_MININT ? G_MININT : gint(v);
}

template <void (*set)(gint)> void read_number(const gchar *value) { set(parse_number(value)); }
template <gint (*get)()> gchar *write_number() { return g_strdup_printf("%d", get()); }

void read_show_hints(const gchar *value) { prefs.show_hints = pref_parse_bool(value); }
gchar *write_show_hints() { return g_strdup(prefs.show_hints ? "yes" : "no"); }
void read_theme_name(const gchar *value)
{
    pref_set_theme_name(value);
    prefs.theme_name_read = true;
}
gchar *write_theme_name() { return g_strdup(prefs.theme_name ? prefs.theme_name : default_theme_name); }

// Every key of the rc file, once: loading looks keys up here, saving writes
// them in this order.
const PrefKey keys[] = {
    {"show_hints", read_show_hints, write_show_hints, "yes"},
    {"theme_name", read_theme_name, write_theme_name, default_theme_name},
    {"rules_xsize", read_number<rules_set_width>, write_number<rules_get_width>, "9"},
    {"rules_ysize", read_number<rules_set_height>, write_number<rules_get_height>, "9"},
    {"rules_colors", read_number<rules_set_colors>, write_number<rules_get_colors>, "7"},
    {"rules_next", read_number<rules_set_next>, write_number<rules_get_next>, "3"},
    {"rules_destroy", read_number<rules_set_destroy>, write_number<rules_get_destroy>, "5"},
    {"time_limit", read_number<timer_set_limit>, write_number<timer_get_limit>, "-1"},
};

void apply_line(const gchar *key, const gchar *value)
{
    for (const PrefKey &k : keys)
        if (!g_ascii_strcasecmp(key, k.name)) {
            k.read(value);
            return;
        }
}

// Where a write to path lands: path itself, or the file its chain of
// symbolic links ends at, so that replacing the file keeps the links.
gchar *link_target(const gchar *path)
{
    gchar *target = g_strdup(path);
    // As many links as the system itself follows before giving up.
    for (int hops = 0; hops < 40; hops++) {
        struct stat st;
        if (lstat(target, &st) != 0 || !S_ISLNK(st.st_mode))
            break;
        gchar *link = g_file_read_link(target, NULL);
        if (!link)
            break;
        gchar *next = link;
        if (!g_path_is_absolute(link)) {
            GStr dir(g_path_get_dirname(target));
            next = g_build_filename(dir.get(), link, NULL);
            g_free(link);
        }
        g_free(target);
        target = next;
    }
    return target;
}

// No settings file written by the game comes near this; a larger one is not
// a settings file and is not read at all.
constexpr gsize kRcMaxSize = 64 * 1024;
// A temporary file older than this was left by a write that was killed.
constexpr gint kStaleAfter = 60;

// Whether the file fd, named name, is a temporary rc file the writer left:
// its last part six characters as the template gives them (not a word such
// as "backup"), and its text the start of what the writer writes, the keys
// in their order.
gboolean is_rc_temporary(const gchar *name, int fd)
{
    const gchar *tail = strrchr(name, '.');
    if (!tail || strlen(tail + 1) != 6)
        return FALSE;
    gboolean all_lower = TRUE;
    for (const gchar *c = tail + 1; *c; c++) {
        if (!g_ascii_isalnum(*c))
            return FALSE;
        all_lower = all_lower && g_ascii_islower(*c);
    }
    if (all_lower)
        return FALSE;
    // Far more than the writer writes is not its file.
    std::string text;
    int err = 0;
    if (!read_bounded(fd, 4095, &text, &err) || err)
        return FALSE;
    const gchar *buf = text.data();
    const gsize len = text.size();
    gsize at = 0;
    for (const PrefKey &k : keys) {
        if (at == len)
            return TRUE;
        const gchar *line = buf + at;
        const gchar *end = static_cast<const gchar *>(memchr(line, '\n', len - at));
        const gsize line_len = end ? gsize(end - line) : len - at;
        const gsize key_len = strlen(k.name);
        // A line cut short may end inside its key.
        const gsize cmp = MIN(line_len, key_len + 1);
        GStr head(g_strconcat(k.name, "=", NULL));
        if (memcmp(line, head.get(), cmp) != 0 || (end && line_len < key_len + 1))
            return FALSE;
        if (!end)
            return TRUE;
        at += line_len + 1;
    }
    return at == len;
}

// Replaces target with content in one step (or rewrites it in place where
// it cannot be replaced); the new file keeps the permissions of the one it
// replaces. 0 or the errno of the failed step, named in *step.
int replace_rc_file(const gchar *target, const GString *content, const gchar **step)
{
    struct stat st;
    const int keep = stat(target, &st) == 0 ? int(st.st_mode & 07777) : -1;
    GStr tmp(g_strconcat(target, ".XXXXXX", NULL));
    FileStep failed = FILE_STEP_NONE;
    const int err = replace_file(tmp.get(), target, content->str, content->len, 0666, keep, &failed);
    *step = file_step_text(failed);
    // What a killed save left beside the file goes with the next save.
    GStr dir(g_path_get_dirname(target));
    GStr base(g_path_get_basename(target));
    GStr pattern(g_strconcat(base.get(), ".??????", NULL));
    remove_stale_temporaries(dir.get(), pattern.get(), kStaleAfter, is_rc_temporary);
    return err;
}

// The rc file's whole text into *text when it is a regular file of at most
// kRcMaxSize bytes; FALSE otherwise, with *why saying why unless the file is
// simply missing (*why NULL then).
gboolean read_rc_text(const gchar *path, std::string *text, std::string *why)
{
    // Not blocking: a FIFO would wait for a writer for ever.
    Fd fd(open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno != ENOENT)
            *why = g_strerror(errno);
        return FALSE;
    }
    struct stat st;
    if (fstat(fd.get(), &st) != 0) {
        *why = g_strerror(errno);
        return FALSE;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = "not a regular file";
        return FALSE;
    }
    const std::string too_large = "larger than " + std::to_string(kRcMaxSize) + " bytes";
    if (gsize(st.st_size) > kRcMaxSize) {
        *why = too_large;
        return FALSE;
    }
    // The bound holds for the reading too: the file may have grown since.
    int err = 0;
    if (!read_bounded(fd.get(), kRcMaxSize, text, &err)) {
        *why = too_large;
        return FALSE;
    }
    if (err) {
        *why = g_strerror(err);
        return FALSE;
    }
    return TRUE;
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
const gchar *pref_get_dense_screen_theme_name() { return dense_screen_theme_name; }
gboolean pref_theme_name_was_read() { return prefs.theme_name_read; }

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
    std::string text, why;
    if (!read_rc_text(path, &text, &why)) {
        if (!why.empty())
            fprintf(stderr, "quorb: %s: %s; using the default settings\n", path, why.c_str());
        return;
    }
    if (text.empty())
        return;
    File f(fmemopen(text.data(), text.size(), "r"));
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
    GString *content = g_string_new(NULL);
    for (const PrefKey &k : keys) {
        GStr value(k.write());
        g_string_append_printf(content, "%s=%s\n", k.name, value.get());
    }
    GStr target(link_target(path));
    const gchar *step = NULL;
    const int err = replace_rc_file(target.get(), content, &step);
    g_string_free(content, TRUE);
    if (!err)
        return NULL;
    return step ? g_strdup_printf("Can't write to %s: %s (%s)", path, g_strerror(err), step)
                : g_strdup_printf("Can't write to %s: %s", path, g_strerror(err));
}

const PrefKey *pref_get_keys(gsize *count)
{
    *count = G_N_ELEMENTS(keys);
    return keys;
}

void pref_clamp_values()
{
    // The theme is not loaded yet; its colours are checked when it loads.
    const MarlGameRules r = rules_limit(rules_get_all(), 0);
    rules_set(r.width, r.height, r.colors, r.next, r.destroy);
    if (timer_get_limit() > 3600)
        timer_set_limit(3600);
}
