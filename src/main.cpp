// main: start-up in its fixed order and shutdown.
#include <gtk/gtk.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "game.h"
#include "scorewriter.h"
#include "gtkutils.h"
#include "theme.h"

namespace {

// Gives up the set-group-ID privilege for good and checks that it is gone:
// real, effective and saved group IDs must all be the real group ID.
gboolean drop_group_privilege()
{
    const gid_t gid = getgid();
    if (setregid(gid, gid) != 0)
        return FALSE;
    gid_t r, e, s;
    if (getresgid(&r, &e, &s) != 0)
        return FALSE;
    return r == gid && e == gid && s == gid;
}

} // namespace

// ---- theme at start-up ----
namespace {

// Stand-ins until the preferences module exists: the preferred theme is the
// default "Big". Replace with pref_get_theme_name(),
// pref_get_default_theme_name() and pref_set_theme_name().
const gchar *startup_theme_name = "Big";
const gchar *startup_theme_get_name() { return startup_theme_name; }
const gchar *startup_theme_get_default_name() { return "Big"; }
void startup_theme_set_name(const gchar *name) { startup_theme_name = name; }

// Shows a message made with g_strdup_printf and frees it.
void show_and_free(gchar *text)
{
    ut_simple_message_box(text);
    g_free(text);
}

// Loads the preferred theme, else the default one; FALSE when neither loads,
// after telling the user.
gboolean load_startup_theme()
{
    if (load_theme(startup_theme_get_name()))
        return TRUE;
    if (strcmp(startup_theme_get_name(), startup_theme_get_default_name()) != 0) {
        show_and_free(g_strdup_printf("Failed loading theme \"%s\"! Trying \"%s\"\n",
                                      startup_theme_get_name(),
                                      startup_theme_get_default_name()));
        startup_theme_set_name(startup_theme_get_default_name());
        if (load_theme(startup_theme_get_name()))
            return TRUE;
    }
    show_and_free(g_strdup_printf("Failed loading theme \"%s\"! Exiting.\n",
                                  startup_theme_get_name()));
    return FALSE;
}

} // namespace
// ---- end of theme at start-up ----

// Until the menu bar exists there is nothing to grey out.
void menu_set_sensitive_all(gboolean) {}

int main(int argc, char **argv)
{
    gtk_set_locale();
    if (score_writer_start() == -1)
        return 1;
    if (!drop_group_privilege())
        return 1;

    struct timeval tv;
    gettimeofday(&tv, NULL);
    srand(unsigned(tv.tv_usec));

    gtk_init(&argc, &argv);
    // ---- theme at start-up ----
    if (!load_startup_theme())
        return 1;
    gtk_quit_add(0, theme_on_quit, NULL);
    // ---- end of theme at start-up ----
    game_init_game(NULL, NULL);
    return 0;
}
