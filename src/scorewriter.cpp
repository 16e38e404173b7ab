#include "scorewriter.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "fileio.h"
#include "game.h"
#include "quorb_config.h"
#include "resources.h"
#include "scorewriter_child.h"

namespace {

// The game process's view of the writer. alive, pid and status are shared
// with the SIGCHLD handler.
struct WriterState {
    int fd = -1;    // batches to the writer
    int reply = -1; // its replies, read without blocking
    volatile sig_atomic_t alive = FALSE;
    volatile sig_atomic_t pid = -1;
    volatile sig_atomic_t status = 0;
    gboolean started = FALSE;
    gboolean reported = FALSE;
    GStr path; // the score file it writes
    // Replies still to come: one for each batch sent, in the batches' order,
    // also for those whose wait ran out.
    guint64 owed = 0;
    gint64 reply_wait_usec = 0; // 0: score_writer_reply_wait()
};
WriterState writer;

// A batch as the game builds it: checked records ended by the end mark.
struct Batch {
    std::string bytes;
    guint64 records = 0;
    std::vector<std::string> table; // the lines of the table's entries

    // FALSE when the writer would refuse the record (it is not added).
    gboolean add(const gchar *name, gint score, const gchar *date, const gchar *rules,
                 gboolean of_table = FALSE)
    {
        GStr line(score_line(name, score, date, rules));
        const guint64 len = strlen(line.get());
        if (!score_line_check(line.get(), len) || records == SCORE_WRITER_MAX_RECORDS)
            return FALSE;
        bytes.append(reinterpret_cast<const char *>(&len), sizeof len);
        bytes.append(line.get(), len);
        records++;
        if (of_table)
            table.push_back(line.get());
        return TRUE;
    }
};

enum Reply { REPLY_FILED, REPLY_NOT_FILED, REPLY_WRITER_GONE, REPLY_TOO_LATE };

// The writer's reply to the batch sent last, within the bound: the replies
// owed for earlier batches come first and are passed over.
Reply wait_for_reply()
{
    const gint64 wait = writer.reply_wait_usec > 0 ? writer.reply_wait_usec : score_writer_reply_wait();
    const gint64 give_up = g_get_monotonic_time() + wait;
    for (;;) {
        char buf[64];
        const ssize_t n = read(writer.reply, buf, size_t(MIN(writer.owed, guint64(sizeof buf))));
        if (n > 0) {
            writer.owed -= guint64(n);
            if (writer.owed == 0)
                return buf[n - 1] == SCORE_REPLY_FILED ? REPLY_FILED : REPLY_NOT_FILED;
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EINTR))
            return REPLY_WRITER_GONE;
        const gint64 left_ms = (give_up - g_get_monotonic_time()) / 1000;
        if (left_ms <= 0)
            return REPLY_TOO_LATE;
        struct pollfd p = {writer.reply, POLLIN, 0};
        poll(&p, 1, int(MIN(left_ms, gint64(1000))));
    }
}

// Whether the file holds the table sent, for a batch that had no answer:
// the writer may have written it before it died, or be about to reply.
gboolean table_in_file(const std::vector<std::string> &table)
{
    MarlScore read[MARL_SCORE_SLOTS];
    if (!read_score_from(writer.path.get(), read, NULL, NULL))
        return FALSE;
    GStr rules(rules_get_as_str());
    std::unordered_set<std::string> held;
    for (const MarlScore &e : read)
        if (e.name[0])
            held.insert(GStr(score_line(e.name, e.score, e.date, rules.get())).get());
    for (const std::string &line : table)
        if (!held.count(line))
            return FALSE;
    return TRUE;
}

} // namespace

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
    int fds[2], replies[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        printf("pipe() failed: %s\n", g_strerror(errno));
        return -1;
    }
    Fd read_end(fds[0]), write_end(fds[1]);
    if (pipe2(replies, O_CLOEXEC) != 0) {
        printf("pipe() failed: %s\n", g_strerror(errno));
        return -1;
    }
    Fd reply_read(replies[0]), reply_write(replies[1]);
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
        printf("cannot fork: %s\n", g_strerror(err));
        return -1;
    }
    if (pid == 0) {
        // The game's ends go first: with a standard stream closed they can
        // hold its number, which the writer would keep open.
        close(write_end.release());
        close(reply_read.release());
        score_writer_child_main(read_end.release(), reply_write.release(), score_file);
    }
    fcntl(reply_read.get(), F_SETFL, O_NONBLOCK);
    writer.pid = pid;
    writer.alive = TRUE;
    writer.started = TRUE;
    writer.reported = FALSE;
    writer.fd = write_end.release(); // kept open for the game's life
    writer.path.reset(g_strdup(score_file));
    writer.owed = 0;
    writer.reply = reply_read.release();
    // Writing to a writer that has died must not end the game.
    signal(SIGPIPE, SIG_IGN);
    sigprocmask(SIG_SETMASK, &old, NULL);
    return writer.fd;
}

gboolean write_score(const MarlScore *table, const MarlOtherScore *others, gint count)
{
    if (!writer.alive)
        return FALSE;
    // The table of the rules in force must pass whole. Other entries are not
    // needed (the writer keeps what the file holds and files only the
    // batch's table); those given are sent when the writer would take them,
    // so that none can fail the filing.
    GStr rules(rules_get_as_str());
    Batch batch;
    for (gint i = 0; i < MARL_SCORE_SLOTS; i++)
        if (table[i].name[0] && !batch.add(table[i].name, table[i].score, table[i].date, rules.get(), TRUE))
            return FALSE;
    for (gint i = 0; others && i < count; i++)
        if (others[i].name[0])
            batch.add(others[i].name, others[i].score, others[i].date, others[i].rules);
    const guint64 end = 0;
    batch.bytes.append(reinterpret_cast<const char *>(&end), sizeof end);
    Reply reply = REPLY_WRITER_GONE;
    if (write_all(writer.fd, batch.bytes.data(), batch.bytes.size())) {
        writer.owed++;
        reply = wait_for_reply();
    }
    // Without an answer the file tells: "not filed" must mean that the
    // result is not there.
    return reply == REPLY_FILED || (reply != REPLY_NOT_FILED && table_in_file(batch.table));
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
    close(writer.reply);
    const gint status = writer.status;
    writer.fd = -1;
    writer.reply = -1;
    writer.path.reset();
    writer.owed = 0;
    writer.pid = -1;
    writer.status = 0;
    writer.started = FALSE;
    writer.reported = FALSE;
    sigprocmask(SIG_SETMASK, &old, NULL);
    return status;
}

gint score_writer_pid() { return writer.started ? gint(writer.pid) : -1; }

void score_writer_set_reply_wait(gint64 usec) { writer.reply_wait_usec = usec; }
