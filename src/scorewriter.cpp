#include "scorewriter.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "fileio.h"
#include "game.h"
#include "quorb_config.h"
#include "resources.h"
#include "scorewriter_child.h"
#include "scorewriter_process.h"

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
    GStr kept_file; // NULL: the player's own
    GStr program;   // NULL: the installed writer program
};
WriterState writer;

// A batch as the game builds it: checked records ended by the end mark.
struct Batch {
    std::string bytes;
    guint64 records = 0;
    std::vector<std::string> lines; // as sent

    // FALSE when the writer would refuse the record (it is not added).
    gboolean add(const gchar *name, gint score, const gchar *date, const gchar *rules)
    {
        GStr line(score_line(name, score, date, rules));
        const guint64 len = strlen(line.get());
        if (!score_line_check(line.get(), len) || records == SCORE_WRITER_MAX_RECORDS)
            return FALSE;
        bytes.append(reinterpret_cast<const char *>(&len), sizeof len);
        bytes.append(line.get(), len);
        records++;
        lines.push_back(line.get());
        return TRUE;
    }
};

// The writer's reply byte (SCORE_REPLY_...), or one of these.
enum { REPLY_WRITER_GONE = -1, REPLY_TOO_LATE = -2 };

// The writer's reply to the batch sent last, within the bound: the replies
// owed for earlier batches come first and are passed over.
int wait_for_reply()
{
    const gint64 wait = writer.reply_wait_usec > 0 ? writer.reply_wait_usec : score_writer_reply_wait();
    const gint64 give_up = g_get_monotonic_time() + wait;
    for (;;) {
        char buf[64];
        const ssize_t n = read(writer.reply, buf, size_t(MIN(writer.owed, guint64(sizeof buf))));
        if (n > 0) {
            writer.owed -= guint64(n);
            if (writer.owed == 0)
                return buf[n - 1];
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

// Whether the file holds every line sent (as score_line makes them, of any
// rules set), for a batch that had no answer: the writer may have written
// it before it died, or be about to reply.
gboolean lines_in_file(const std::vector<std::string> &lines)
{
    MarlScore table[MARL_SCORE_SLOTS];
    MarlOtherScore *others = NULL;
    gint count = 0;
    if (!read_score_from(writer.path.get(), table, &others, &count))
        return FALSE;
    GStr rules(rules_get_as_str());
    std::unordered_set<std::string> held;
    for (const MarlScore &e : table)
        if (e.name[0])
            held.insert(GStr(score_line(e.name, e.score, e.date, rules.get())).get());
    for (gint i = 0; i < count; i++)
        held.insert(GStr(score_line(others[i].name, others[i].score, others[i].date, others[i].rules)).get());
    free_other_scores(others, count);
    for (const std::string &line : lines)
        if (!held.count(line))
            return FALSE;
    return TRUE;
}

// Sends a batch built whole and waits for its reply.
int send_batch(Batch *batch)
{
    const guint64 end = 0;
    batch->bytes.append(reinterpret_cast<const char *>(&end), sizeof end);
    if (!write_all(writer.fd, batch->bytes.data(), batch->bytes.size()))
        return REPLY_WRITER_GONE;
    writer.owed++;
    return wait_for_reply();
}

// The player's results kept to be filed later: score lines, in the order
// they were kept, in a file of the player's own (mode 0600). At most the ten
// best of each rules set are kept: an eleventh could never be placed before
// them.
constexpr gsize kept_file_limit = 1024 * 1024;

std::string kept_path()
{
    if (writer.kept_file)
        return writer.kept_file.get();
    // Without HOME nothing is kept: the directory is the player's only
    // where HOME names it.
    const gchar *home = g_getenv("HOME");
    return home && *home ? std::string(home) + "/.quorb/unfiled-scores" : std::string();
}

// The kept lines the writer would take and the reader would read; any other
// line (the file was edited) is dropped.
std::vector<std::string> read_kept(int dir_fd, const std::string &name)
{
    std::vector<std::string> kept;
    Fd fd(openat(dir_fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    std::string text;
    struct stat st;
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)
        || !read_bounded(fd.get(), kept_file_limit, &text))
        return kept;
    for (gsize pos = 0; pos < text.size();) {
        gsize end = text.find('\n', pos);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(pos, end - pos);
        pos = end;
        ScoreLine e;
        if (score_line_read(line.data(), line.size(), &e) && e.record)
            kept.push_back(std::move(line));
    }
    return kept;
}

// The kept lines back into the file (removed when none are left).
gboolean write_kept(const std::string &path, const std::vector<std::string> &kept)
{
    // What a write killed before its rename left (the kept file's lock is
    // held, so no other write of it is under way).
    GStr dir(g_path_get_dirname(path.c_str())), base(g_path_get_basename(path.c_str()));
    GStr pattern(g_strconcat(base.get(), ".??????", NULL));
    remove_stale_temporaries(dir.get(), pattern.get(), 0);
    if (kept.empty())
        return unlink(path.c_str()) == 0 || errno == ENOENT;
    std::string text;
    for (const std::string &line : kept)
        text += line;
    const std::string tmp = path + ".XXXXXX";
    return replace_file(tmp.c_str(), path.c_str(), text.data(), text.size(), 0600, -1) == 0;
}

// The ten best of each rules set (see the score file's design, rule 12),
// in their order.
void bound_kept(std::vector<std::string> *kept)
{
    ScoreTenBest best;
    for (const std::string &line : *kept) {
        ScoreLine e;
        score_line_read(line.data(), line.size(), &e);
        best.offer(e.rules, e.score);
    }
    std::vector<std::string> out;
    for (gsize i = 0; i < kept->size(); i++)
        if (best.stays(i))
            out.push_back(std::move((*kept)[i]));
    kept->swap(out);
}

// The player's kept results, held for one game at a time: another game of
// the same player waits, so that no kept result is sent twice.
struct KeptLock {
    std::string path, dir;
    int dir_fd = -1; // closing it lets the lock go
    gboolean held = FALSE;

    // make: the directory is made when missing (a result is to be kept);
    // otherwise a missing directory holds nothing kept and is not made.
    explicit KeptLock(gboolean make) : path(kept_path())
    {
        if (path.empty())
            return;
        GStr d(g_path_get_dirname(path.c_str()));
        dir = d.get();
        // Made when needed, the player's alone.
        if (make && mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            return;
        dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // Bounded: a directory another may open is not to stop filing.
        for (int i = 0; dir_fd >= 0 && i < 200 && !held; i++) {
            held = flock(dir_fd, LOCK_EX | LOCK_NB) == 0;
            if (!held)
                g_usleep(10 * 1000);
        }
    }
    ~KeptLock()
    {
        if (dir_fd >= 0)
            close(dir_fd);
    }
    KeptLock(const KeptLock &) = delete;
    KeptLock &operator=(const KeptLock &) = delete;
    std::string name() const
    {
        GStr base(g_path_get_basename(path.c_str()));
        return base.get();
    }
};

// Files the kept results under lock; the lines still kept.
std::vector<std::string> file_kept(KeptLock &lock)
{
    std::vector<std::string> kept = read_kept(lock.dir_fd, lock.name());
    for (gsize i = 0; i < kept.size();) {
        ScoreLine e;
        score_line_read(kept[i].data(), kept[i].size(), &e);
        MarlScore result = {};
        memcpy(result.name, e.name, e.name_len);
        result.score = e.score;
        memcpy(result.date, e.date, e.date_len);
        const ScoreResultFate fate = write_result(&result, e.rules);
        if (fate == SCORE_RESULT_NOT_FILED)
            break; // the next would fare no better now
        if (fate == SCORE_RESULT_FILE_FULL) {
            i++;
            continue;
        }
        // Filed, or placed for good below ten better: no longer kept.
        kept.erase(kept.begin() + gssize(i));
        if (!write_kept(lock.path, kept))
            break;
    }
    return kept;
}

} // namespace

void scores_set_kept_file(const gchar *path) { writer.kept_file.reset(g_strdup(path)); }

ScoreResultFate write_result(const MarlScore *result, const gchar *rules)
{
    // No score earns a place without a point.
    if (result->score <= 0)
        return SCORE_RESULT_NOT_PLACED;
    if (!writer.alive)
        return SCORE_RESULT_NOT_FILED;
    Batch batch;
    if (!batch.add(result->name, result->score, result->date, rules))
        return SCORE_RESULT_NOT_FILED;
    const std::string line = batch.lines[0];
    switch (send_batch(&batch)) {
    case SCORE_REPLY_FILED:
        return SCORE_RESULT_FILED;
    case SCORE_REPLY_NOT_PLACED:
        return SCORE_RESULT_NOT_PLACED;
    case SCORE_REPLY_FILE_FULL:
        return SCORE_RESULT_FILE_FULL;
    case REPLY_WRITER_GONE:
    case REPLY_TOO_LATE:
        // The writer may have written it before it died, or be about to
        // reply; a writer whose turn comes too late does not file it.
        return lines_in_file({line}) ? SCORE_RESULT_FILED : SCORE_RESULT_NOT_FILED;
    default:
        return SCORE_RESULT_NOT_FILED;
    }
}

gint file_kept_results()
{
    KeptLock lock(FALSE);
    if (!lock.held)
        return lock.path.empty() ? 0 : gint(read_kept(AT_FDCWD, lock.path).size());
    return gint(file_kept(lock).size());
}

ScoreResultFate file_result(const MarlScore *result, gboolean *kept)
{
    if (kept)
        *kept = FALSE;
    KeptLock lock(FALSE);
    std::vector<std::string> still;
    if (lock.held)
        still = file_kept(lock);
    GStr rules(rules_get_as_str());
    const ScoreResultFate fate = write_result(result, rules.get());
    if (fate != SCORE_RESULT_NOT_FILED && fate != SCORE_RESULT_FILE_FULL)
        return fate;
    // Nothing was kept before: the directory is made for this one.
    std::optional<KeptLock> made;
    if (!lock.held && lock.dir_fd < 0 && !lock.path.empty()) {
        made.emplace(TRUE);
        if (made->held)
            still = read_kept(made->dir_fd, made->name());
    }
    const KeptLock &keep = made ? *made : lock;
    if (keep.held) {
        GStr line(score_line(result->name, result->score, result->date, rules.get()));
        if (score_line_check(line.get(), strlen(line.get()))) {
            still.push_back(line.get());
            bound_kept(&still);
            const gboolean in = std::find(still.begin(), still.end(), std::string(line.get())) != still.end();
            if (write_kept(keep.path, still) && kept)
                *kept = in;
        }
    }
    return fate;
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

namespace {

// One of the writer's ends, moved above the fixed numbers it gets it at (so
// that neither number is taken before its end is handed over) and closed at
// the exec like every other descriptor of the game's; -1 when it cannot be.
int above_fixed(int fd)
{
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, SCORE_WRITER_REPLY_FD + 1);
    const int err = errno;
    close(fd);
    errno = err;
    return moved;
}

// A pipe between the game and the writer: *kept the game's end, *handed the
// writer's (end 0 or 1 of the pipe), moved above the fixed numbers. FALSE
// after saying why.
gboolean writer_pipe(Fd *kept, Fd *handed, int handed_end)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) == 0) {
        kept->reset(ends[1 - handed_end]);
        handed->reset(above_fixed(ends[handed_end]));
        if (handed->get() >= 0)
            return TRUE;
    }
    printf("pipe() failed: %s\n", g_strerror(errno));
    return FALSE;
}

// Starts program, the writer, for score_file: its pipe ends at the fixed
// numbers, an empty environment, the game's group privilege while the game
// has it. posix_spawn does without a copy of the game's memory.
gint start_writer(const gchar *program, const gchar *score_file)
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
    Fd write_end, read_end, reply_read, reply_write;
    if (!writer_pipe(&write_end, &read_end, 0) || !writer_pipe(&reply_read, &reply_write, 1))
        return -1;
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        printf("cannot fork: %s\n", g_strerror(ENOMEM));
        return -1;
    }
    const int handed = posix_spawn_file_actions_adddup2(&actions, read_end.get(), SCORE_WRITER_IN_FD) == 0
                    && posix_spawn_file_actions_adddup2(&actions, reply_write.get(), SCORE_WRITER_REPLY_FD) == 0;
    // Nothing of the game's environment; the settings only tests make.
    std::vector<std::string> settings = score_writer_settings();
    std::vector<char *> argv = {const_cast<char *>(program), const_cast<char *>(score_file)};
    for (std::string &setting : settings)
        argv.push_back(setting.data());
    argv.push_back(NULL);
    char *no_environment[] = {NULL};
    // SIGCHLD waits until the writer's pid is known, so that a writer dying
    // at once is still collected.
    sigset_t chld, old;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    sigprocmask(SIG_BLOCK, &chld, &old);
    fflush(stdout);
    pid_t pid = -1;
    const int err = handed ? posix_spawn(&pid, program, &actions, NULL, argv.data(), no_environment) : ENOMEM;
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) {
        sigprocmask(SIG_SETMASK, &old, NULL);
        // No process (no memory, too many processes), or no program to run.
        if (err == EAGAIN || err == ENOMEM)
            printf("cannot fork: %s\n", g_strerror(err));
        else
            printf("cannot run the score writer %s: %s\n", program, g_strerror(err));
        return -1;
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

} // namespace

gint score_writer_start() { return start_writer(QUORB_WRITER_PROGRAM, QUORB_SCORE_FILE); }

gint score_writer_start_with_path(const gchar *score_file)
{
    return start_writer(writer.program ? writer.program.get() : QUORB_WRITER_PROGRAM, score_file);
}

void score_writer_set_program(const gchar *program) { writer.program.reset(g_strdup(program)); }

gboolean write_score(const MarlScore *table, const MarlOtherScore *, gint)
{
    if (!writer.alive)
        return FALSE;
    // The table of the rules in force must pass whole.
    GStr rules(rules_get_as_str());
    Batch batch;
    for (gint i = 0; i < MARL_SCORE_SLOTS; i++)
        if (table[i].name[0] && !batch.add(table[i].name, table[i].score, table[i].date, rules.get()))
            return FALSE;
    const std::vector<std::string> lines = batch.lines;
    const int reply = send_batch(&batch);
    // Without an answer the file tells: "not filed" must mean that the
    // result is not there.
    return reply == SCORE_REPLY_FILED
        || ((reply == REPLY_WRITER_GONE || reply == REPLY_TOO_LATE) && lines_in_file(lines));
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
