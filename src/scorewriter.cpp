#include "scorewriter.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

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
    std::string path; // the score file the writer writes
};
WriterState writer;

// Taking the lock: this many attempts at once, then more with short pauses
// for a bounded time, so that a lock held by someone else for a moment does
// not cost a result, and one held for ever does not stop the writer.
constexpr int lock_attempts = 4;
constexpr gint64 lock_wait_usec = 2 * G_USEC_PER_SEC;
constexpr gulong lock_pause_usec = 20 * 1000;

// Moves exactly len bytes through transfer (read or write, or their forms at
// an offset), which may take them in parts and be interrupted by signals;
// FALSE on end of file or error.
template <typename Byte, typename Transfer>
gboolean transfer_full(Transfer transfer, int fd, Byte *p, size_t len)
{
    while (len > 0) {
        ssize_t n = transfer(fd, p, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return FALSE;
        p += n;
        len -= size_t(n);
    }
    return TRUE;
}

gboolean read_full(int fd, void *buf, size_t len) { return transfer_full(read, fd, static_cast<char *>(buf), len); }

gboolean write_full(int fd, const void *buf, size_t len)
{
    return transfer_full(write, fd, static_cast<const char *>(buf), len);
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

// The largest score file the process may write: its hard file-size limit.
guint64 file_size_bound()
{
    struct rlimit rl;
    if (getrlimit(RLIMIT_FSIZE, &rl) != 0 || rl.rlim_max == RLIM_INFINITY)
        return G_MAXUINT64;
    return guint64(rl.rlim_max);
}

guint64 file_size(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 ? guint64(st.st_size) : 0;
}

// The writer keeps nothing of the game's but its end of the pipe and the
// standard streams (opened on /dev/null where the game had none, so that the
// score file can never get their numbers). Returns the pipe end's number.
int close_inherited_fds(int keep)
{
    if (keep < 3) {
        const int moved = fcntl(keep, F_DUPFD_CLOEXEC, 3);
        if (moved < 0)
            _exit(1);
        close(keep);
        keep = moved;
    }
    for (int i = 0; i < 3; i++)
        if (fcntl(i, F_GETFD) == -1 && open("/dev/null", O_RDWR) != i)
            _exit(1);
    if ((keep == 3 || close_range(3, unsigned(keep) - 1, 0) == 0)
        && close_range(unsigned(keep) + 1, ~0U, 0) == 0)
        return keep;
    // Without close_range: every descriptor the process has open.
    Dir fds(opendir("/proc/self/fd"));
    if (!fds)
        _exit(1);
    const int own = dirfd(fds.get());
    while (const struct dirent *e = readdir(fds.get())) {
        const int fd = atoi(e->d_name);
        if (e->d_name[0] != '.' && fd > 2 && fd != keep && fd != own)
            close(fd);
    }
    return keep;
}

// Whatever the game inherited or set (ignored or caught signals, a blocked
// mask) is undone; the writer is only ever stopped by a signal's default.
void reset_signals()
{
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; sig++)
        if (sig != SIGKILL && sig != SIGSTOP)
            sigaction(sig, &dfl, NULL); // the C library's own signals refuse
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, NULL);
}

// A soft file-size limit the player set must not cut the shared file.
void raise_file_size_limit()
{
    struct rlimit rl;
    if (getrlimit(RLIMIT_FSIZE, &rl) == 0 && rl.rlim_cur != rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_FSIZE, &rl);
    }
}

// Only the installed score file itself: a regular file with no other name,
// of the writer's privileged group (not some other file of that group that a
// link or a replaced file would lead to).
gboolean is_score_file(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1
        && st.st_gid == getegid();
}

gboolean lock_file(int fd)
{
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    for (int i = 0; i < lock_attempts; i++)
        if (fcntl(fd, F_SETLK, &fl) == 0)
            return TRUE;
    for (const gint64 give_up = g_get_monotonic_time() + lock_wait_usec;
         g_get_monotonic_time() < give_up;) {
        g_usleep(lock_pause_usec);
        if (fcntl(fd, F_SETLK, &fl) == 0)
            return TRUE;
    }
    return FALSE;
}

// Replaces the file's content with batch under an exclusive lock. Every
// signal that can be held waits until the rewrite is over, and a file-size
// limit shows as a failed write, not as the writer's death.
void rewrite_score_file(const char *path, const std::string &batch)
{
    // SIGXFSZ is ignored rather than held: a held signal stays pending even
    // while ignored, and would end the writer once let through.
    struct sigaction ignore = {}, xfsz;
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &xfsz);
    sigset_t all, old;
    sigfillset(&all);
    sigdelset(&all, SIGXFSZ);
    sigprocmask(SIG_BLOCK, &all, &old);
    {
        // The file is never created here: it must have been installed. A
        // FIFO in its place must not block the writer.
        Fd file(open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        // Without the lock another writer is busy, or someone holds a lock
        // for longer than the wait: the batch is dropped and the file keeps
        // its content.
        if (file.get() >= 0 && is_score_file(file.get()) && lock_file(file.get()))
            score_file_replace(file.get(), batch, -1);
    } // closing the file releases the lock
    sigprocmask(SIG_SETMASK, &old, NULL);
    sigaction(SIGXFSZ, &xfsz, NULL);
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

// A batch as the game builds it, held to the bounds the writer enforces.
struct Batch {
    std::string bytes;
    guint64 records = 0;
    guint64 size = 0; // of the file it makes
    const guint64 size_bound = file_size_bound();
    const guint64 old_size = file_size(writer.path.c_str());

    enum Added { ADDED, REFUSED, FULL };

    Added add(const gchar *name, gint score, const gchar *date, const gchar *rules)
    {
        GStr line(score_line(name, score, date, rules));
        const guint64 len = strlen(line.get());
        if (!score_writer_check_record(line.get(), len))
            return REFUSED;
        if (records == SCORE_WRITER_MAX_RECORDS
            || score_file_space_needed(old_size, size + len) > size_bound)
            return FULL;
        bytes.append(reinterpret_cast<const char *>(&len), sizeof len);
        bytes.append(line.get(), len);
        records++;
        size += len;
        return ADDED;
    }
};

// One piece of a text: offset and length.
struct Span {
    gsize off, len;
};

// The pieces read_score reads text in: lines, and lines longer than a piece
// cut into pieces.
std::vector<Span> reader_pieces(const std::string &text)
{
    std::vector<Span> pieces;
    for (gsize pos = 0; pos < text.size();) {
        gsize len = MIN(gsize(MARL_SCORE_LINE_PIECE), text.size() - pos);
        if (const void *nl = memchr(text.data() + pos, '\n', len))
            len = gsize(static_cast<const char *>(nl) - (text.data() + pos)) + 1;
        pieces.push_back({pos, len});
        pos += len;
    }
    return pieces;
}

// The entry a piece is read as, in the form the game sends it; "" for none.
// A line the writer accepts, with its score written as the game writes it,
// already is that form.
std::string entry_key(const std::string &text, Span piece)
{
    const char *p = text.data() + piece.off;
    if (score_writer_check_record(p, piece.len)) {
        const char *score = static_cast<const char *>(memchr(p, '\t', piece.len)) + 1;
        const char *digits = score + (*score == '-');
        if (*digits != '0' || (digits == score && score[1] == '\t'))
            return std::string(p, piece.len);
    }
    GStr line(score_canonical_line(std::string(text, piece.off, piece.len).c_str()));
    return line ? line.get() : "";
}

// The writes of one rewrite. Each is a step; a budget of steps (for tests)
// stops the rewrite where the process could have died.
struct Steps {
    int fd;
    gint64 left; // -1: no limit
    gboolean stopped = FALSE;

    gboolean step()
    {
        if (left == 0) {
            stopped = TRUE;
            return FALSE;
        }
        if (left > 0)
            left--;
        return TRUE;
    }
    gboolean put(const char *p, gsize len, gsize off)
    {
        if (!step())
            return FALSE;
        // Each part goes to the file where it stands in p.
        auto write_at = [p, off](int f, const char *q, size_t n) { return pwrite(f, q, n, off_t(off + gsize(q - p))); };
        return transfer_full(write_at, fd, p, len);
    }
    gboolean put_byte(char c, gsize off) { return put(&c, 1, off); }
};

gboolean read_all(int fd, std::string *text)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return FALSE;
    text->resize(gsize(st.st_size));
    char *start = text->data();
    auto read_at = [start](int f, char *q, size_t n) { return pread(f, q, n, off_t(q - start)); };
    return transfer_full(read_at, fd, start, text->size());
}

} // namespace

gboolean score_file_replace(int fd, const std::string &content, gint64 max_steps)
{
    // The reader skips every piece that begins with a NUL byte: a line can
    // be hidden or shown by writing its first byte alone, which no death of
    // the process can cut in half. The new lines are first written hidden
    // after everything else, then shown while the old ones are hidden (an
    // old entry only once the same entry is shown, or after all new ones),
    // then moved to the start, and the file is cut to their length.
    std::string old;
    if (!read_all(fd, &old))
        return FALSE;
    const gsize old_len = old.size(), new_len = content.size();
    std::vector<Span> lines;
    for (gsize pos = 0; pos < new_len;) {
        const gsize nl = content.find('\n', pos);
        const gsize end = nl == std::string::npos ? new_len : nl + 1;
        lines.push_back({pos, end - pos});
        pos = end;
    }
    // Which old piece holds the same entry as each new line.
    const std::vector<Span> pieces = reader_pieces(old);
    std::unordered_map<std::string, std::vector<gsize>> old_entries;
    for (gsize j = 0; j < pieces.size(); j++) {
        std::string key = entry_key(old, pieces[j]);
        if (!key.empty())
            old_entries[key].push_back(j);
    }
    std::vector<gssize> same(lines.size(), -1);
    for (gsize i = 0; i < lines.size(); i++) {
        auto it = old_entries.find(entry_key(content, lines[i]));
        if (it != old_entries.end() && !it->second.empty()) {
            same[i] = gssize(it->second.back());
            it->second.pop_back();
        }
    }
    // The staged copy: a line feed (ending whatever precedes it), then the
    // new content, past both the old and the new length.
    const gsize stage = MAX(old_len, new_len) + 1;
    if (posix_fallocate(fd, 0, off_t(score_file_space_needed(old_len, new_len))) != 0) {
        // No room (a full disk, a file-size limit): the file as it was.
        // Should the cut fail, what was reserved reads as nothing.
        [[maybe_unused]] const int cut = ftruncate(fd, off_t(old_len));
        return FALSE;
    }
    Steps w{fd, max_steps};

    std::string staged = "\n" + content;
    for (const Span &l : lines)
        staged[1 + l.off] = '\0';
    if (!w.put(staged.data(), staged.size(), stage)) {
        if (!w.stopped)
            [[maybe_unused]] const int cut = ftruncate(fd, off_t(old_len));
        return FALSE;
    }
    fdatasync(fd);

    auto show_staged = [&](gsize i) -> gboolean {
        return w.put_byte(content[lines[i].off], stage + 1 + lines[i].off);
    };
    // An old piece is blanked whole (NUL bytes, its line feed kept), so that
    // no part of it can become a line of its own when the new lines take
    // its place.
    const std::string zeros(MARL_SCORE_LINE_PIECE, '\0');
    std::vector<bool> hidden(pieces.size(), false);
    auto hide_old = [&](gsize j) -> gboolean {
        hidden[j] = true;
        const Span p = pieces[j];
        const gsize body = p.len - (old[p.off + p.len - 1] == '\n');
        if (old.compare(p.off, body, zeros, 0, body) == 0)
            return TRUE;
        return w.put(zeros.data(), body, p.off);
    };
    for (gsize i = 0; i < lines.size(); i++)
        if (same[i] < 0 && !show_staged(i))
            return FALSE;
    for (gsize i = 0; i < lines.size(); i++)
        if (same[i] >= 0 && (!hide_old(gsize(same[i])) || !show_staged(i)))
            return FALSE;
    for (gsize j = 0; j < pieces.size(); j++)
        if (!hidden[j] && !hide_old(j))
            return FALSE;
    fdatasync(fd);

    // Each line to its place at the start: hidden in the staged copy, written
    // hidden and followed by a NUL (so that what is left of an old piece
    // behind it stays hidden), then shown.
    std::string line;
    for (const Span &l : lines) {
        line.assign(content, l.off, l.len);
        line[0] = '\0';
        line.push_back('\0');
        if (!w.put_byte('\0', stage + 1 + l.off) || !w.put(line.data(), line.size(), l.off)
            || !w.put_byte(content[l.off], l.off))
            return FALSE;
    }
    fdatasync(fd);
    if (!w.step() || ftruncate(fd, off_t(new_len)) != 0)
        return FALSE;
    return fsync(fd) == 0;
}

guint64 score_file_space_needed(guint64 old_len, guint64 new_len)
{
    return MAX(old_len, new_len) + 2 + new_len;
}

ScoreBatch score_writer_receive_batch(int in, std::string *batch)
{
    wait_readable(in);
    guint64 len;
    if (!read_full(in, &len, sizeof len))
        return SCORE_BATCH_CLOSED;
    gboolean valid = TRUE;
    guint64 records = 0;
    const guint64 size_bound = file_size_bound();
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
                      || !score_writer_check_record(record, gsize(len))
                      || batch->size() + len > size_bound)) {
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
    Fd read_end(fds[0]), write_end(fds[1]);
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
        const int in = close_inherited_fds(read_end.get());
        reset_signals();
        raise_file_size_limit();
        writer_main(in, score_file);
    }
    writer.pid = pid;
    writer.alive = TRUE;
    writer.started = TRUE;
    writer.reported = FALSE;
    writer.fd = write_end.release(); // kept open for the game's life
    writer.path = score_file;
    // Writing to a writer that has died must not end the game.
    signal(SIGPIPE, SIG_IGN);
    sigprocmask(SIG_SETMASK, &old, NULL);
    return writer.fd;
}

gboolean write_score(const MarlScore *table, const MarlOtherScore *others, gint count)
{
    if (!writer.alive)
        return FALSE;
    // What the writer would refuse is never sent: the table of the rules in
    // force comes first and must pass whole; the other entries follow while
    // the batch stays within the writer's bounds, so that no number of them
    // can crowd out this result.
    GStr rules(rules_get_as_str());
    Batch batch;
    for (gint i = 0; i < MARL_SCORE_SLOTS; i++)
        if (table[i].name[0]
            && batch.add(table[i].name, table[i].score, table[i].date, rules.get()) != Batch::ADDED)
            return FALSE;
    for (gint i = 0; others && i < count; i++) {
        if (!others[i].name[0])
            continue;
        const Batch::Added added =
            batch.add(others[i].name, others[i].score, others[i].date, others[i].rules);
        if (added == Batch::REFUSED)
            return FALSE;
        if (added == Batch::FULL)
            break;
    }
    const guint64 end = 0;
    batch.bytes.append(reinterpret_cast<const char *>(&end), sizeof end);
    return write_full(writer.fd, batch.bytes.data(), batch.bytes.size());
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
