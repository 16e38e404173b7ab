#include "scorewriter_child.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fdio.h"
#include "resources.h"
#include "scorewriter_process.h"

namespace {

// The writer process's own state: how long it waits for the lock, and the
// hooks tests set.
struct ChildState {
    gint64 lock_wait_usec = SCORE_WRITER_LOCK_WAIT_USEC;
    std::vector<ScoreFileOp> *ops = NULL;
    gint64 max_steps = -1;
    gint64 death_step = -1;
};
ChildState child;

// How long a writer waits for its turn at the lock in all.
gint64 queue_wait() { return MAX(child.lock_wait_usec, gint64(SCORE_WRITER_QUEUE_WAIT_USEC)); }

constexpr int in_fd = SCORE_WRITER_IN_FD;
constexpr int reply_fd = SCORE_WRITER_REPLY_FD;

// The lock file's bytes: see the score file's design, rule 13. One who takes
// the file's lock back to back queues behind those already waiting.
constexpr off_t ticket_at = 0, ticket_len = 8, file_lock_at = 8, queue_at = 16;
// Waiting: how often a lock is tried, and how often its holder is looked at.
constexpr gulong lock_pause_usec = 2000;
constexpr gint64 holder_check_usec = 20 * 1000;

void wait_readable(int fd)
{
    struct pollfd p = {fd, POLLIN, 0};
    // Other failures are left to the read that follows.
    while (poll(&p, 1, -1) < 0 && errno == EINTR) {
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

// The installed file at path itself, open for reading and writing, or -1
// (see the score file's design, rule 11). A FIFO in its place must not
// block the writer.
int open_installed(const char *path)
{
    Fd fd(open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat st;
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1
        || st.st_gid != getegid())
        return -1;
    return fd.release();
}

// A record lock of type on [at, at + len).
struct flock lock_range(short type, off_t at, off_t len)
{
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = len;
    return fl;
}

gboolean try_lock(int fd, off_t at, off_t len)
{
    struct flock fl = lock_range(F_WRLCK, at, len);
    return fcntl(fd, F_SETLK, &fl) == 0;
}

// The process holding a lock that keeps a write lock on [at, at + len) from
// us, 0 when there is none or it is not to be seen.
pid_t lock_holder(int fd, off_t at, off_t len)
{
    struct flock fl = lock_range(F_WRLCK, at, len);
    if (fcntl(fd, F_GETLK, &fl) != 0 || fl.l_type == F_UNLCK)
        return 0;
    return MAX(fl.l_pid, 0);
}

// TRUE when pid is stopped (by a signal, or by a debugger): it would hold
// its lock until someone lets it go on.
gboolean process_stopped(pid_t pid)
{
    gchar path[64];
    g_snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    Fd fd(open(path, O_RDONLY | O_CLOEXEC));
    char buf[512];
    const ssize_t n = fd.get() < 0 ? -1 : read(fd.get(), buf, sizeof buf - 1);
    if (n <= 0)
        return FALSE;
    buf[n] = '\0';
    // "pid (name) state ...": the name may hold anything, the state follows
    // its last parenthesis.
    const char *close = strrchr(buf, ')');
    return close && close[1] == ' ' && (close[2] == 'T' || close[2] == 't');
}

// One lock being waited for, and who has held it since when.
struct Watch {
    off_t at, len;
    pid_t holder = 0;
    gint64 since = 0;

    // TRUE when the wait for it is to end: its holder is stopped, or has
    // held it for longer than a rewrite can take.
    gboolean stuck(int fd, gint64 now)
    {
        const pid_t pid = lock_holder(fd, at, len);
        if (pid != holder) {
            holder = pid;
            since = now;
        }
        return pid > 0 && (process_stopped(pid) || now - since > child.lock_wait_usec);
    }
};

// Waits for the lock at w, watching its holder, until give_up.
gboolean wait_lock(int fd, Watch *w, gint64 give_up)
{
    for (gint64 checked = 0;;) {
        if (try_lock(fd, w->at, w->len))
            return TRUE;
        const gint64 now = g_get_monotonic_time();
        if (now >= give_up)
            return FALSE;
        if (now - checked >= holder_check_usec) {
            checked = now;
            if (w->stuck(fd, now))
                return FALSE;
        }
        g_usleep(lock_pause_usec);
    }
}

// The score file's lock on the lock file fd, in turn; FALSE when it is not
// had by give_up, or its holder (or the holder of the ticket counter) is
// stopped or stuck. Closing fd gives up all the writer holds.
gboolean lock_in_turn(int fd, gint64 give_up)
{
    Watch counter{ticket_at, ticket_len};
    if (!wait_lock(fd, &counter, give_up))
        return FALSE;
    guint64 ticket = 0;
    // A lock file without a counter yet (or a short one) starts at 0.
    if (!fd_read_full(fd, &ticket, sizeof ticket, ticket_at))
        ticket = 0;
    ticket %= guint64(G_MAXINT64 / 2);
    const guint64 next = ticket + 1;
    if (!fd_write_all(fd, &next, sizeof next, ticket_at))
        return FALSE;
    // Ours is free: every later writer takes a later ticket.
    try_lock(fd, queue_at + off_t(ticket), 1);
    struct flock release = lock_range(F_UNLCK, ticket_at, ticket_len);
    fcntl(fd, F_SETLK, &release);

    Watch file_lock{file_lock_at, 1};
    if (ticket > 0) {
        // The writer before us is done (or gone) when its byte is free. One
        // stopped while it waits is passed: the file's lock still keeps
        // writers apart, it only loses its turn.
        const off_t before = queue_at + off_t(ticket) - 1;
        for (gint64 checked = 0;;) {
            if (try_lock(fd, before, 1))
                break;
            const gint64 now = g_get_monotonic_time();
            if (now >= give_up)
                return FALSE;
            if (now - checked >= holder_check_usec) {
                checked = now;
                const pid_t ahead = lock_holder(fd, before, 1);
                if (file_lock.stuck(fd, now))
                    return FALSE;
                if (ahead > 0 && process_stopped(ahead))
                    break;
            }
            g_usleep(lock_pause_usec);
        }
    }
    return wait_lock(fd, &file_lock, give_up);
}

gboolean read_all(int fd, std::string *text)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return FALSE;
    text->resize(gsize(st.st_size));
    return fd_read_full(fd, text->data(), text->size(), 0);
}

// score_file_replace for a file known to hold old now (read under the lock).
gboolean replace_content(int fd, const std::string &old, const std::string &content);

// Files batch into the score file at path under the lock, if the writer's
// turn comes by give_up; the reply to send. Every signal that can be held
// waits until the rewrite is over, and a file-size limit shows as a failed
// reservation, not as the writer's death.
char file_batch(const char *path, const std::string &batch, gint64 give_up)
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
    char reply = SCORE_REPLY_NOT_FILED;
    {
        // Without the lock in time (writers queued for too long, or one
        // stopped or stuck while it holds it) the batch is not filed and the
        // file keeps its content.
        GStr lock_path(score_lock_path(path));
        Fd lock(open_installed(lock_path.get()));
        if (lock.get() >= 0 && lock_in_turn(lock.get(), give_up)) {
            Fd file(open_installed(path));
            std::string content;
            if (file.get() >= 0 && read_all(file.get(), &content)) {
                const ScoreMerge merged = score_file_merge_batch(content, batch);
                if (merged.outcome == SCORE_MERGE_FILE_FULL)
                    reply = SCORE_REPLY_FILE_FULL;
                else if (replace_content(file.get(), content, merged.content))
                    reply = merged.outcome == SCORE_MERGE_FILED ? SCORE_REPLY_FILED : SCORE_REPLY_NOT_PLACED;
            }
        }
    } // closing the lock file releases the lock
    sigprocmask(SIG_SETMASK, &old, NULL);
    sigaction(SIGXFSZ, &xfsz, NULL);
    return reply;
}

// One reply byte. A game that has gone away must not end the writer with
// SIGPIPE: the writer ends when it reads the end of its input.
void send_reply(int reply, char filed)
{
    struct sigaction ignore = {}, pipe_action;
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &pipe_action);
    fd_write_all(reply, &filed, 1);
    sigaction(SIGPIPE, &pipe_action, NULL);
}

// One entry as the merge sees it: the line the reader gives it as (and the
// rewrite writes), its score and rules string.
struct MergeEntry {
    std::string line;
    gint score;
    std::string rules;
    gboolean from_file;
};

// The entry of a piece (or a record) in the line the reader gives it as,
// when that is a record the writer accepts; else an empty line.
MergeEntry merge_entry(const gchar *p, gsize len, gboolean from_file)
{
    ScoreLine e;
    if (!score_line_read(p, len, &e))
        return {};
    std::string line = score_entry_line(e);
    if (!e.as_written && !score_line_check(line.data(), line.size()))
        return {};
    return {std::move(line), e.score, e.rules, from_file};
}

// What the merge makes of the file and the batch: the file's entries as
// the reader counts them, in the file's order, then the batch's new ones;
// the lines that are no entry, each once, each with the index of the entry
// before which it stands.
struct MergeLines {
    std::deque<MergeEntry> entries;
    std::vector<std::pair<gsize, std::string>> non_entries;
    ScoreStretches file_counts;
};

// The file's lines: entries in the reader's form, as many times as the
// reader counts them; lines that are no entry as they stand (ended with a
// line feed), once; no blank lines.
void take_file_lines(const std::string &old, MergeLines *m)
{
    std::unordered_set<std::string> non_entries_seen;
    for (gsize pos = 0; pos < old.size();) {
        const ScorePiece piece = score_file_piece(old.data(), old.size(), pos);
        const gchar *start = old.data() + pos;
        const gboolean line_start = pos == 0 || old[pos - 1] == '\n';
        pos += piece.span;
        if (ScoreStretches::ends_stretch(start, piece, line_start)) {
            m->file_counts.end_stretch();
            continue;
        }
        MergeEntry entry = merge_entry(start, piece.text_len, TRUE);
        if (!entry.line.empty()) {
            // Written once: see the score file's design, rule 6.
            if (m->file_counts.take(entry.line))
                m->entries.push_back(std::move(entry));
            continue;
        }
        std::string text(start, piece.text_len);
        if (text.find_first_not_of(" \t\r\n\v\f") == std::string::npos)
            continue; // nothing the reader could take for a line
        if (text.back() != '\n')
            text.push_back('\n');
        // Two such lines that differ only in what the reader passes over
        // (say "9" and "9*" as the score) are one entry to the game: the
        // first stays, so the content holds no entry twice.
        GStr as_read(score_piece_line(start, piece.text_len));
        if (non_entries_seen.insert(as_read ? std::string("\n") + as_read.get() : text).second)
            m->non_entries.emplace_back(m->entries.size(), std::move(text));
    }
}

// The batch's new entries: a batch of one record is one new result; in a
// larger one, a table as the game read it, its records of the rules set of
// its first record as far as it holds them more often than the file.
// Returns that rules set.
std::string take_batch_table(const std::string &batch, MergeLines *m)
{
    if (batch.empty())
        return std::string();
    const gsize first_end = batch.find('\n') + 1;
    ScoreLine first;
    score_line_read(batch.data(), first_end, &first); // a record: its rules string as it stands
    const std::string rules = first.rules;
    const gboolean one_result = first_end == batch.size();
    std::unordered_map<std::string, gsize> sent;
    for (gsize pos = 0; pos < batch.size();) {
        const gsize end = batch.find('\n', pos) + 1;
        MergeEntry entry = merge_entry(batch.data() + pos, end - pos, FALSE);
        pos = end;
        if (entry.line.empty() || entry.rules != rules)
            continue;
        if (one_result || ++sent[entry.line] > m->file_counts.held(entry.line))
            m->entries.push_back(std::move(entry));
    }
    return rules;
}

// Per rules set the ten best (see the score file's design, rule 12): the
// file's entries are offered first, so that a result leaves only for ten
// better ones. Marks those that stay and returns those of first_rules,
// listed as the game lists its table: of equal scores a new result above
// the older ones. *added: how many more lines first_rules has than the file
// gave it.
std::vector<gsize> keep_ten_best(const std::deque<MergeEntry> &entries, const std::string &first_rules,
                                 std::vector<bool> *stays, gsize *added)
{
    ScoreTenBest best;
    for (const MergeEntry &e : entries)
        best.offer(e.rules, e.score);
    stays->assign(entries.size(), false);
    std::vector<gsize> first_set;
    gsize from_file = 0;
    for (gsize i = 0; i < entries.size(); i++) {
        (*stays)[i] = best.stays(i);
        if (entries[i].rules != first_rules)
            continue;
        from_file += entries[i].from_file;
        if (best.stays(i))
            first_set.push_back(i);
    }
    *added = first_set.size() - MIN(from_file, gsize(MARL_SCORE_KEPT));
    std::stable_sort(first_set.begin(), first_set.end(), [&](gsize a, gsize b) {
        return entries[a].score > entries[b].score
            || (entries[a].score == entries[b].score && !entries[a].from_file && entries[b].from_file);
    });
    return first_set;
}

// The new content: the batch's rules set first, then the file's other lines
// in their order; *lines: how many.
std::string compose(const MergeLines &m, const std::vector<gsize> &first_set,
                    const std::vector<bool> &stays, const std::string &first_rules, gsize *lines)
{
    std::string content;
    *lines = 0;
    auto add = [&](const std::string &line) {
        content += line;
        ++*lines;
    };
    for (gsize i : first_set)
        add(m.entries[i].line);
    auto non_entry = m.non_entries.begin();
    for (gsize i = 0; i <= m.entries.size(); i++) {
        for (; non_entry != m.non_entries.end() && non_entry->first == i; ++non_entry)
            add(non_entry->second);
        if (i < m.entries.size() && stays[i] && m.entries[i].rules != first_rules)
            add(m.entries[i].line);
    }
    return content;
}

// Writes and the rest of a rewrite's steps, recorded for tests and stopped
// where a test's death falls.
struct Steps {
    int fd;
    gint64 left = child.max_steps;
    gint64 done = 0;

    gboolean step(ScoreFileOpKind kind, guint64 offset, const std::string &bytes = std::string())
    {
        if (done++ == child.death_step)
            kill(getpid(), SIGKILL);
        if (left == 0)
            return FALSE;
        if (left > 0)
            left--;
        if (child.ops)
            child.ops->push_back({kind, offset, bytes});
        return TRUE;
    }
    gboolean put(const std::string &bytes, guint64 off)
    {
        if (!step(SCORE_OP_WRITE, off, bytes))
            return FALSE;
        return fd_write_all(fd, bytes.data(), bytes.size(), off_t(off));
    }
    gboolean sync() { return step(SCORE_OP_SYNC, 0) && fdatasync(fd) == 0; }
    gboolean allocate(guint64 size)
    {
        return step(SCORE_OP_ALLOCATE, size) && posix_fallocate(fd, 0, off_t(size)) == 0;
    }
    gboolean truncate(guint64 size) { return step(SCORE_OP_TRUNCATE, size) && ftruncate(fd, off_t(size)) == 0; }
};

} // namespace

void score_writer_set_lock_wait(gint64 usec) { child.lock_wait_usec = usec; }

gint64 score_writer_reply_wait() { return queue_wait() + SCORE_WRITER_REWRITE_USEC; }

void score_file_set_test_hooks(std::vector<ScoreFileOp> *ops, gint64 max_steps)
{
    child.ops = ops;
    child.max_steps = max_steps;
}

void score_writer_set_death_step(gint64 n) { child.death_step = n; }

std::vector<std::string> score_writer_settings()
{
    std::vector<std::string> args;
    if (child.lock_wait_usec != SCORE_WRITER_LOCK_WAIT_USEC)
        args.push_back("lock-wait=" + std::to_string(child.lock_wait_usec));
    if (child.death_step != -1)
        args.push_back("death-step=" + std::to_string(child.death_step));
    return args;
}

ScoreMerge score_file_merge_batch(const std::string &old, const std::string &batch)
{
    MergeLines m;
    take_file_lines(old, &m);
    const gsize file_entries = m.entries.size();
    const std::string first_rules = take_batch_table(batch, &m);
    std::vector<bool> stays;
    gsize added = 0, lines = 0;
    const std::vector<gsize> first_set = keep_ten_best(m.entries, first_rules, &stays, &added);
    std::string content = compose(m, first_set, stays, first_rules, &lines);
    // A file already beyond the bound (an older version let one grow) keeps
    // its lines, and never grows.
    if (lines > SCORE_FILE_MAX_LINES && added > 0)
        return {old, SCORE_MERGE_FILE_FULL};
    // A result is filed when it stays; a table, with whatever of it stays.
    const gboolean one_result = !batch.empty() && batch.find('\n') + 1 == batch.size();
    const gboolean placed = m.entries.size() > file_entries && stays[file_entries];
    return {std::move(content), !one_result || placed ? SCORE_MERGE_FILED : SCORE_MERGE_NOT_PLACED};
}

std::string score_file_merge(const std::string &old, const std::string &batch)
{
    return score_file_merge_batch(old, batch).content;
}

namespace {

gboolean replace_content(int fd, const std::string &old, const std::string &content)
{
    // The phases, and why each is safe: see the score file's design, rules 7-10.
    if (old == content)
        return TRUE;
    Steps steps{fd};
    gsize old_len = old.size();
    // 0: the last old line must end before the reserved space (NUL bytes)
    // follows it; over a single NUL that ends the file (rule 4).
    if (old_len > 0 && old.back() != '\n') {
        const gsize nl = old.rfind('\n');
        const gsize last = nl == std::string::npos ? 0 : nl + 1;
        const gboolean nul_ends_it = old.back() == '\0' && old_len - last >= 2
                                  && old.find('\0', last) == old_len - 1;
        const gsize at = nul_ends_it ? old_len - 1 : old_len;
        if (!steps.put("\n", at) || !steps.sync())
            return FALSE;
        old_len = at + 1;
    }
    // The new content is first written past the old one, after a line feed
    // that ends the reserved space before it.
    const gsize new_len = content.size();
    const gsize stage = MAX(old_len, new_len) + 1;
    if (!steps.allocate(score_file_space_needed(old_len, new_len))) {
        // No room (a full disk, a file-size limit): the file as it was. What
        // was reserved, should the cut fail, reads as nothing.
        [[maybe_unused]] const int cut = ftruncate(fd, off_t(old_len));
        return FALSE;
    }
    if (!steps.sync())
        return FALSE;
    // 1: the new content behind the old: both read.
    if (!steps.put("\n" + content, stage - 1) || !steps.sync())
        return FALSE;
    // 2: the old content blanked: the new one reads.
    if (old_len > 0 && (!steps.put(std::string(old_len, '\0'), 0) || !steps.sync()))
        return FALSE;
    // 3: the new content at the start, into blank space: both copies read.
    if (!steps.put(content, 0) || !steps.sync())
        return FALSE;
    // 4: the copy behind it cut off.
    return steps.truncate(new_len) && steps.sync();
}

} // namespace

gboolean score_file_replace(int fd, const std::string &content)
{
    std::string old;
    return read_all(fd, &old) && replace_content(fd, old, content);
}

guint64 score_file_space_needed(guint64 old_len, guint64 new_len)
{
    return MAX(old_len, new_len) + 1 + new_len;
}

ScoreBatch score_writer_receive_batch(int in, std::string *batch)
{
    wait_readable(in);
    guint64 len;
    if (!fd_read_full(in, &len, sizeof len))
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
        if (!fd_read_full(in, record, size_t(len)))
            return SCORE_BATCH_CLOSED;
        records++;
        if (valid && (records > SCORE_WRITER_MAX_RECORDS || !score_line_check(record, gsize(len))
                      || batch->size() + len > size_bound)) {
            valid = FALSE;
            std::string().swap(*batch);
        }
        if (valid)
            batch->append(record, size_t(len));
        if (!fd_read_full(in, &len, sizeof len))
            return SCORE_BATCH_CLOSED;
    }
    return valid ? SCORE_BATCH_VALID : SCORE_BATCH_REFUSED;
}

void score_writer_child_main(int in, int reply, const char *path)
{
    // Nothing the player set reaches the privileged process: no variable of
    // the environment (GLib and the C library heed several), not the
    // player's locale, not the game's descriptors or signal set-up, not a
    // soft file-size limit.
    clearenv();
    setlocale(LC_ALL, "C");
    score_writer_take_fixed_fds(in, reply);
    score_writer_reset_signals();
    score_writer_raise_file_size_limit();
    // Each batch is received whole into memory and every record checked
    // before the file is touched. A batch cut short by the end of the pipe,
    // or holding a record that fails its checks, changes nothing.
    for (;;) {
        std::string batch;
        const ScoreBatch got = score_writer_receive_batch(in_fd, &batch);
        // The game waits for the reply from about when the batch is in; a
        // turn that comes after its wait is over is not taken.
        const gint64 give_up = g_get_monotonic_time() + queue_wait();
        switch (got) {
        case SCORE_BATCH_VALID:
            send_reply(reply_fd, file_batch(path, batch, give_up));
            break;
        case SCORE_BATCH_REFUSED:
            send_reply(reply_fd, SCORE_REPLY_NOT_FILED);
            break;
        case SCORE_BATCH_CLOSED:
            _exit(0); // the game has closed the pipe
        case SCORE_BATCH_OUT_OF_STEP:
            _exit(1);
        }
    }
}
