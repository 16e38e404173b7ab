// main: start-up in its fixed order and shutdown.
#include <gtk/gtk.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>

#include "game.h"
#include "scorewriter.h"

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
    game_init_game(NULL, NULL);
    return 0;
}
