#include "scorewriter_program.h"

#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "quorb_config.h"
#include "scorewriter_child.h"
#include "scorewriter_process.h"

namespace {

// Whether fd is a pipe's end open for access (O_RDONLY or O_WRONLY).
gboolean is_pipe_end(int fd, int access)
{
    struct stat st;
    const int flags = fcntl(fd, F_GETFL);
    return flags != -1 && (flags & O_ACCMODE) == access && fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

// The value of the setting arg when it is name=N, N a decimal number of at
// least min.
gboolean setting_value(const char *arg, const char *name, gint64 min, gint64 *value)
{
    const size_t len = strlen(name);
    if (strncmp(arg, name, len) != 0 || arg[len] != '=' || arg[len + 1] == '\0')
        return FALSE;
    char *end = NULL;
    errno = 0;
    *value = g_ascii_strtoll(arg + len + 1, &end, 10);
    return errno == 0 && *end == '\0' && *value >= min;
}

// Takes one setting of score_writer_settings; FALSE for anything else.
gboolean take_setting(const char *arg)
{
    gint64 value;
    if (setting_value(arg, "lock-wait", 1, &value)) {
        score_writer_set_lock_wait(value);
        return TRUE;
    }
    if (setting_value(arg, "death-step", -1, &value)) {
        score_writer_set_death_step(value);
        return TRUE;
    }
    return FALSE;
}

int refuse(const char *why)
{
    fprintf(stderr, "quorb-scorewriter: %s; it runs only as quorb's score writer, started by quorb\n", why);
    return 1;
}

} // namespace

int score_writer_program_main(int argc, char **argv)
{
    // Holding a group or user the player may not have (the set-group-ID game
    // started it before giving the privilege up, and the kernel marked the
    // process secure): it files into the installed score file alone.
    const gboolean privileged = getauxval(AT_SECURE) != 0 || getegid() != getgid() || geteuid() != getuid();
    if (argc < 2)
        return refuse("no score file given");
    if (!is_pipe_end(SCORE_WRITER_IN_FD, O_RDONLY) || !is_pipe_end(SCORE_WRITER_REPLY_FD, O_WRONLY))
        return refuse("descriptors 3 and 4 are not the pipes from the game");
    if (privileged && (argc != 2 || strcmp(argv[1], QUORB_SCORE_FILE) != 0))
        return refuse("with the group privilege it files into " QUORB_SCORE_FILE " alone");
    for (int i = 2; i < argc; i++)
        if (!take_setting(argv[i]))
            return refuse("unknown setting");
    score_writer_child_main(SCORE_WRITER_IN_FD, SCORE_WRITER_REPLY_FD, argv[1]);
}
