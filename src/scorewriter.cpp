#include "scorewriter.h"

#include <fcntl.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "game.h"
#include "quorb_config.h"
#include "resources.h"

namespace {

// The game process's view of the writer. alive, pid and status are shared
// with the SIGCHLD handler.
struct WriterState {
    int fd = -1;
    volatile sig_atomic_t alive = FALSE;
    volatile sig_atomic_t pid = -1;
    volatile sig_atomic_t status = 0;
    gboolean started = FALSE;
    gboolean reported = FALSE;
};
WriterState writer;

constexpr int lock_attempts = 4;

// Reads exactly len bytes; FALSE on end of file or error.
gboolean read_full(int fd, void *buf, size_t len)
{
    auto *p = static_cast<char *>(buf);
    while (len > 0) {
        ssize_t n = read(fd, p, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return FALSE;
        p += n;
        len -= size_t(n);
    }
    return TRUE;
}

gboolean write_full(int fd, const void *buf, size_t len)
{
    auto *p = static_cast<const char *>(buf);
    while (len > 0) {
        ssize_t n = write(fd, p, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return FALSE;
        p += n;
        len -= size_t(n);
    }
    return TRUE;
}

void wait_readable(int fd)
{
    for (;;) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        // Other failures are left to the read that follows.
        if (select(fd + 1, &set, NULL, NULL, NULL) >= 0 || errno != EINTR)
            return;
    }
}

// Replaces the file's content with batch under an exclusive lock. The four
// signals that end a process are held back until the file is whole again.
void rewrite_score_file(const char *path, const std::string &batch)
{
    sigset_t fatal, old;
    sigemptyset(&fatal);
    sigaddset(&fatal, SIGHUP);
    sigaddset(&fatal, SIGINT);
    sigaddset(&fatal, SIGQUIT);
    sigaddset(&fatal, SIGTERM);
    sigprocmask(SIG_BLOCK, &fatal, &old);

    // The file is never created here: it must have been installed.
    int fd = open(path, O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd >= 0) {
        gboolean locked = FALSE;
        for (int i = 0; i < lock_attempts && !locked; i++) {
            struct flock fl = {};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            fl.l_start = 0;
            fl.l_len = 0;
            locked = fcntl(fd, F_SETLK, &fl) == 0;
        }
        // Without the lock a reader or another writer is busy: the batch is
        // dropped and the file keeps its content.
        if (locked && ftruncate(fd, 0) == 0)
            write_full(fd, batch.data(), batch.size());
        close(fd);
    }
    sigprocmask(SIG_SETMASK, &old, NULL);
}

// The writer process: receives each batch whole into memory, checks every
// record, and only then rewrites the file. A batch cut short by the end of
// the pipe, or holding a record that fails its checks, changes nothing.
[[noreturn]] void writer_main(int in, const char *path)
{
    for (;;) {
        std::string batch;
        switch (score_writer_receive_batch(in, &batch)) {
        case SCORE_BATCH_VALID:
            rewrite_score_file(path, batch);
            break;
        case SCORE_BATCH_REFUSED:
            break;
        case SCORE_BATCH_CLOSED:
            _exit(0); // the game has closed the pipe
        case SCORE_BATCH_OUT_OF_STEP:
            _exit(1);
        }
    }
}

gboolean field_is_score(const gchar *p, gsize len)
{
    const gboolean negative = len > 0 && *p == '-';
    if (negative) {
        p++;
        len--;
    }
    if (len == 0 || len > 10)
        return FALSE;
    gint64 value = 0;
    for (gsize i = 0; i < len; i++) {
        if (!g_ascii_isdigit(p[i]))
            return FALSE;
        value = value * 10 + (p[i] - '0');
    }
    return value <= (negative ? -gint64(G_MININT) : gint64(G_MAXINT));
}

gboolean send_line(std::string *batch, const gchar *name, gint score, const gchar *date,
                   const gchar *rules)
{
    GStr line(score_line(name, score, date, rules));
    const guint64 len = strlen(line.get());
    // A line the writer would refuse (a damaged entry of the file) is left
    // out, so that it cannot make the whole batch be dropped.
    if (!score_writer_check_record(line.get(), len))
        return FALSE;
    batch->append(reinterpret_cast<const char *>(&len), sizeof len);
    batch->append(line.get(), len);
    return TRUE;
}

} // namespace

ScoreBatch score_writer_receive_batch(int in, std::string *batch)
{
    wait_readable(in);
    guint64 len;
    if (!read_full(in, &len, sizeof len))
        return SCORE_BATCH_CLOSED;
    gboolean valid = TRUE;
    guint64 records = 0;
    while (len != 0) {
        // A length beyond the bound cannot be followed: nothing after it
        // can be trusted to be in step, so the writer stops.
        if (len > SCORE_WRITER_MAX_RECORD)
            return SCORE_BATCH_OUT_OF_STEP;
        char record[SCORE_WRITER_MAX_RECORD];
        if (!read_full(in, record, size_t(len)))
            return SCORE_BATCH_CLOSED;
        records++;
        if (valid && (records > SCORE_WRITER_MAX_RECORDS
                      || !score_writer_check_record(record, gsize(len)))) {
            valid = FALSE;
            std::string().swap(*batch);
        }
        if (valid)
            batch->append(record, size_t(len));
        if (!read_full(in, &len, sizeof len))
            return SCORE_BATCH_CLOSED;
    }
    return valid ? SCORE_BATCH_VALID : SCORE_BATCH_REFUSED;
}

gboolean score_writer_check_record(const gchar *line, gsize len)
{
    if (len == 0 || len > SCORE_WRITER_MAX_RECORD || line[len - 1] != '\n')
        return FALSE;
    gsize tabs[3];
    int ntabs = 0;
    for (gsize i = 0; i + 1 < len; i++) {
        const guchar c = guchar(line[i]);
        if (c == '\t') {
            if (ntabs == 3)
                return FALSE;
            tabs[ntabs++] = i;
        } else if (c < 0x20 || c == 0x7f) {
            return FALSE;
        }
    }
    if (ntabs != 3)
        return FALSE;
    const gsize name_len = tabs[0];
    const gsize date_len = tabs[2] - tabs[1] - 1;
    const gsize rules_len = len - 1 - tabs[2] - 1;
    if (name_len == 0 || name_len > MARL_SCORE_NAME_LEN || date_len == 0
        || date_len > MARL_SCORE_DATE_LEN)
        return FALSE;
    if (!field_is_score(line + tabs[0] + 1, tabs[1] - tabs[0] - 1))
        return FALSE;
    if (rules_len != gsize(rules_get_str_len()))
        return FALSE;
    std::string rules(line + tabs[2] + 1, rules_len);
    return rules_check_str(rules.c_str());
}

void score_writer_sigchld(int)
{
    const int saved_errno = errno;
    // Only the writer: other children belong to whoever started them.
    const pid_t pid = writer.pid;
    int status;
    if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) {
        writer.status = status;
        writer.alive = FALSE;
    }
    errno = saved_errno;
}

gint score_writer_start() { return score_writer_start_with_path(QUORB_SCORE_FILE); }

gint score_writer_start_with_path(const gchar *score_file)
{
    if (writer.started)
        return -1;
    struct sigaction sa = {};
    sa.sa_handler = score_writer_sigchld;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (sigaction(SIGCHLD, &sa, NULL) != 0) {
        printf("cannot setup SIGCHLD handler.\n");
        return -1;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        printf("pipe() failed: %s\n", g_strerror(errno));
        return -1;
    }
    // SIGCHLD waits until the writer's pid is known, so that a writer dying
    // at once is still collected.
    sigset_t chld, old;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    sigprocmask(SIG_BLOCK, &chld, &old);
    fflush(stdout);
    const pid_t pid = fork();
    if (pid < 0) {
        const int err = errno;
        sigprocmask(SIG_SETMASK, &old, NULL);
        close(fds[0]);
        close(fds[1]);
        printf("cannot fork: %s\n", g_strerror(err));
        return -1;
    }
    if (pid == 0) {
        close(fds[1]);
        signal(SIGCHLD, SIG_DFL);
        sigprocmask(SIG_SETMASK, &old, NULL);
        writer_main(fds[0], score_file);
    }
    close(fds[0]);
    writer.pid = pid;
    writer.alive = TRUE;
    writer.started = TRUE;
    writer.reported = FALSE;
    writer.fd = fds[1];
    // Writing to a writer that has died must not end the game.
    signal(SIGPIPE, SIG_IGN);
    sigprocmask(SIG_SETMASK, &old, NULL);
    return writer.fd;
}

gboolean write_score(const MarlScore *table, const MarlOtherScore *others, gint count)
{
    if (!writer.alive)
        return FALSE;
    GStr rules(rules_get_as_str());
    std::string batch;
    for (gint i = 0; i < MARL_SCORE_SLOTS; i++)
        if (table[i].name[0])
            send_line(&batch, table[i].name, table[i].score, table[i].date, rules.get());
    for (gint i = 0; others && i < count; i++)
        if (others[i].name[0])
            send_line(&batch, others[i].name, others[i].score, others[i].date, others[i].rules);
    const guint64 end = 0;
    batch.append(reinterpret_cast<const char *>(&end), sizeof end);
    return write_full(writer.fd, batch.data(), batch.size());
}

gboolean score_writer_died()
{
    if (writer.started && !writer.alive && !writer.reported) {
        writer.reported = TRUE;
        return TRUE;
    }
    return FALSE;
}

gint score_writer_stop()
{
    if (!writer.started)
        return -1;
    sigset_t chld, old;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    sigprocmask(SIG_BLOCK, &chld, &old);
    close(writer.fd);
    if (writer.alive) {
        int status;
        pid_t r;
        do
            r = waitpid(writer.pid, &status, 0);
        while (r < 0 && errno == EINTR);
        writer.status = r == writer.pid ? status : -1;
        writer.alive = FALSE;
    }
    const gint status = writer.status;
    writer.fd = -1;
    writer.pid = -1;
    writer.status = 0;
    writer.started = FALSE;
    writer.reported = FALSE;
    sigprocmask(SIG_SETMASK, &old, NULL);
    return status;
}

gint score_writer_pid() { return writer.started ? gint(writer.pid) : -1; }
