#include "scorewriter_child.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "game.h"
#include "resources.h"
#include "scores.h"

namespace {

// The writer process's own state: how long it waits for the lock, and the
// hooks tests set.
struct ChildState {
    // Long enough for other writers queued before it to rewrite a large file
    // on a slow machine.
    gint64 lock_wait_usec = 5 * G_USEC_PER_SEC;
    std::vector<ScoreFileOp> *ops = NULL;
    gint64 max_steps = -1;
};
ChildState child;

// Taking the lock: this many attempts at once, then more with short pauses
// for a bounded time, so that a lock held by someone else for a moment does
// not cost a result, and one held for ever does not stop the writer.
constexpr int lock_attempts = 4;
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

// A descriptor numbered 3 or more for fd (which is closed if moved).
int above_std_streams(int fd)
{
    if (fd >= 3)
        return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (moved < 0)
        _exit(1);
    close(fd);
    return moved;
}

// The writer keeps nothing of the game's but its two pipe ends and the
// standard streams (opened on /dev/null where the game had none, so that the
// score file can never get their numbers). The pipe ends' numbers may
// change; they are returned in place.
void close_inherited_fds(int *in, int *reply)
{
    *in = above_std_streams(*in);
    *reply = above_std_streams(*reply);
    for (int i = 0; i < 3; i++)
        if (fcntl(i, F_GETFD) == -1 && open("/dev/null", O_RDWR) != i)
            _exit(1);
    const unsigned a = unsigned(MIN(*in, *reply)), b = unsigned(MAX(*in, *reply));
    if ((a == 3 || close_range(3, a - 1, 0) == 0) && (b == a + 1 || close_range(a + 1, b - 1, 0) == 0)
        && close_range(b + 1, ~0U, 0) == 0)
        return;
    // Without close_range: every descriptor the process has open.
    Dir fds(opendir("/proc/self/fd"));
    if (!fds)
        _exit(1);
    const int own = dirfd(fds.get());
    while (const struct dirent *e = readdir(fds.get())) {
        const int fd = atoi(e->d_name);
        if (e->d_name[0] != '.' && fd > 2 && fd != *in && fd != *reply && fd != own)
            close(fd);
    }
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
    for (const gint64 give_up = g_get_monotonic_time() + child.lock_wait_usec;
         g_get_monotonic_time() < give_up;) {
        g_usleep(lock_pause_usec);
        if (fcntl(fd, F_SETLK, &fl) == 0)
            return TRUE;
    }
    return FALSE;
}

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

// score_file_replace for a file known to hold old now (read under the lock).
gboolean replace_content(int fd, const std::string &old, const std::string &content);

// Files batch into the score file at path under an exclusive lock; TRUE
// when the file holds it. Every signal that can be held waits until the
// rewrite is over, and a file-size limit shows as a failed reservation, not
// as the writer's death.
gboolean file_batch(const char *path, const std::string &batch)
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
    gboolean filed = FALSE;
    {
        // The file is never created here: it must have been installed. A
        // FIFO in its place must not block the writer.
        Fd file(open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        // Without the lock another writer is busy, or someone holds a lock
        // for longer than the wait: the batch is not filed and the file
        // keeps its content.
        std::string old;
        if (file.get() >= 0 && is_score_file(file.get()) && lock_file(file.get())
            && read_all(file.get(), &old))
            filed = replace_content(file.get(), old, score_file_merge(old, batch));
    } // closing the file releases the lock
    sigprocmask(SIG_SETMASK, &old, NULL);
    sigaction(SIGXFSZ, &xfsz, NULL);
    return filed;
}

// One reply byte. A game that has gone away must not end the writer with
// SIGPIPE: the writer ends when it reads the end of its input.
void send_reply(int reply, char filed)
{
    struct sigaction ignore = {}, pipe_action;
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &pipe_action);
    ssize_t n;
    do
        n = write(reply, &filed, 1);
    while (n < 0 && errno == EINTR);
    sigaction(SIGPIPE, &pipe_action, NULL);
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

// One entry as the merge sees it: the line it is written as, its score and
// rules string (both taken from that line, which passed the record checks).
struct MergeEntry {
    std::string line;
    gint score;
    std::string rules;
    gboolean from_file;
};

MergeEntry merge_entry(std::string line, gboolean from_file)
{
    const gsize tab1 = line.find('\t'), tab3 = line.rfind('\t');
    MergeEntry e;
    e.score = gint(strtol(line.c_str() + tab1 + 1, NULL, 10));
    e.rules = line.substr(tab3 + 1, line.size() - tab3 - 2);
    e.line = std::move(line);
    e.from_file = from_file;
    return e;
}

// TRUE when a piece is a record the writer accepts that the reader reads as
// that very line, converted or not: name and date UTF-8, the score written
// as the game writes it, a name the reader does not skip. Most lines are;
// they need no parsing.
gboolean is_canonical(const gchar *p, gsize len)
{
    if (!score_writer_check_record(p, len) || !g_utf8_validate(p, gssize(len), NULL))
        return FALSE;
    const gchar *score = static_cast<const gchar *>(memchr(p, '\t', len)) + 1;
    if (score - p == 7 && g_ascii_strncasecmp(p, "<none>", 6) == 0)
        return FALSE; // the reader skips it
    const gchar *digits = score + (*score == '-');
    // No leading zero, and no "-0".
    return *digits != '0' || (digits == score && digits[1] == '\t');
}

// Writes and the rest of a rewrite's steps, recorded for tests and stopped
// where a test's death falls.
struct Steps {
    int fd;
    gint64 left = child.max_steps;

    gboolean step(ScoreFileOpKind kind, guint64 offset, const std::string &bytes = std::string())
    {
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
        const char *p = bytes.data();
        // Each part goes to the file where it stands in bytes.
        auto write_at = [p, off](int f, const char *q, size_t n) { return pwrite(f, q, n, off_t(off + guint64(q - p))); };
        return transfer_full(write_at, fd, p, bytes.size());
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

void score_file_set_test_hooks(std::vector<ScoreFileOp> *ops, gint64 max_steps)
{
    child.ops = ops;
    child.max_steps = max_steps;
}

std::string score_file_merge(const std::string &old, const std::string &batch)
{
    std::vector<MergeEntry> entries;
    // What stays as it was: pieces that are no entry, each once, with the
    // index of the entry before which each stands.
    std::vector<std::pair<gsize, std::string>> kept_as_is;
    std::unordered_set<std::string> written, as_read, odd;
    for (gsize pos = 0, len; pos < old.size(); pos += len) {
        gboolean hidden;
        len = score_file_piece(old.data(), old.size(), pos, &hidden);
        if (hidden)
            continue;
        if (is_canonical(old.data() + pos, len)) {
            std::string line = old.substr(pos, len);
            if (written.insert(line).second) {
                as_read.insert(line);
                entries.push_back(merge_entry(std::move(line), TRUE));
            }
            continue;
        }
        GStr line(score_piece_line(old.data() + pos, len, FALSE));
        if (line && score_writer_check_record(line.get(), strlen(line.get()))) {
            // An entry left twice by a rewrite cut short is written once.
            if (!written.insert(line.get()).second)
                continue;
            GStr current(score_piece_line(old.data() + pos, len, TRUE));
            as_read.insert(current.get());
            entries.push_back(merge_entry(line.get(), TRUE));
            continue;
        }
        std::string piece = old.substr(pos, len);
        if (piece.find_first_not_of(" \t\r\n\v\f") == std::string::npos)
            continue; // nothing the reader could take for a line
        if (piece.back() != '\n')
            piece.push_back('\n');
        if (odd.insert(piece).second)
            kept_as_is.emplace_back(entries.size(), std::move(piece));
    }
    // The batch's records, but for those the file already holds as the
    // reader gives them: the game read them there and sends them back.
    // The batch's rules set (the one in force for the game that sent it).
    const std::string first_rules =
        batch.empty() ? std::string() : merge_entry(batch.substr(0, batch.find('\n') + 1), FALSE).rules;
    for (gsize pos = 0; pos < batch.size();) {
        const gsize end = batch.find('\n', pos) + 1;
        if (is_canonical(batch.data() + pos, end - pos)) {
            std::string line = batch.substr(pos, end - pos);
            pos = end;
            if (!as_read.count(line) && written.insert(line).second)
                entries.push_back(merge_entry(std::move(line), FALSE));
            continue;
        }
        // In the form the file's entries take (a score of 007 as 7).
        GStr line(score_piece_line(batch.data() + pos, end - pos, FALSE));
        GStr current(score_piece_line(batch.data() + pos, end - pos, TRUE));
        pos = end;
        if (!line || !score_writer_check_record(line.get(), strlen(line.get()))
            || as_read.count(current.get()) || !written.insert(line.get()).second)
            continue;
        entries.push_back(merge_entry(line.get(), FALSE));
    }

    // Per rules set the ten best; of equal scores the file's are kept first,
    // so that a result leaves only for ten better ones.
    std::unordered_map<std::string, std::vector<gsize>> by_rules;
    for (gsize i = 0; i < entries.size(); i++)
        by_rules[entries[i].rules].push_back(i);
    std::vector<bool> stays(entries.size(), false);
    std::vector<gsize> first_set;
    for (auto &[rules, list] : by_rules) {
        std::stable_sort(list.begin(), list.end(),
                         [&](gsize a, gsize b) { return entries[a].score > entries[b].score; });
        list.resize(MIN(list.size(), gsize(SCORE_WRITER_KEPT)));
        for (gsize i : list)
            stays[i] = true;
        if (rules == first_rules)
            first_set = list;
    }
    // Listed as the game lists its table: of equal scores a new result
    // above the older ones.
    std::stable_sort(first_set.begin(), first_set.end(), [&](gsize a, gsize b) {
        return entries[a].score > entries[b].score
            || (entries[a].score == entries[b].score && !entries[a].from_file && entries[b].from_file);
    });

    // The batch's rules set first, best first; then the file's other lines
    // in their order, then the batch's other new entries.
    std::string content;
    for (gsize i : first_set)
        content += entries[i].line;
    auto odd_it = kept_as_is.begin();
    for (gsize i = 0; i <= entries.size(); i++) {
        for (; odd_it != kept_as_is.end() && odd_it->first == i; ++odd_it)
            content += odd_it->second;
        if (i < entries.size() && stays[i] && entries[i].rules != first_rules)
            content += entries[i].line;
    }
    return content;
}

namespace {

gboolean replace_content(int fd, const std::string &old, const std::string &content)
{
    // The reader skips every line that holds a NUL byte (scores.h), so:
    // new lines written into space that holds only NUL bytes read, in any
    // part written, as whole new lines or as nothing; old lines overwritten
    // with NUL bytes read, in any part written, as whole old lines or as
    // nothing. Each phase below does only one of the two, and each ends
    // with a sync, so that a power cut, which keeps any part of the writes
    // since the last sync in any order, leaves what a kill would.
    if (old == content)
        return TRUE;
    Steps w{fd};
    gsize old_len = old.size();
    // The last old line must end before the reserved space (NUL bytes)
    // follows it.
    if (old_len > 0 && old.back() != '\n') {
        if (!w.put("\n", old_len) || !w.sync())
            return FALSE;
        old_len++;
    }
    // The new content is first written past the old one, after a line feed
    // that ends the reserved space before it.
    const gsize new_len = content.size();
    const gsize stage = MAX(old_len, new_len) + 1;
    if (!w.allocate(score_file_space_needed(old_len, new_len))) {
        // No room (a full disk, a file-size limit): the file as it was. What
        // was reserved, should the cut fail, reads as nothing.
        [[maybe_unused]] const int cut = ftruncate(fd, off_t(old_len));
        return FALSE;
    }
    if (!w.sync())
        return FALSE;
    // 1: the new content behind the old: both read.
    if (!w.put("\n" + content, stage - 1) || !w.sync())
        return FALSE;
    // 2: the old content blanked: the new one reads.
    if (old_len > 0 && (!w.put(std::string(old_len, '\0'), 0) || !w.sync()))
        return FALSE;
    // 3: the new content at the start, into blank space: both copies read.
    if (!w.put(content, 0) || !w.sync())
        return FALSE;
    // 4: the copy behind it cut off.
    return w.truncate(new_len) && w.sync();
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

void score_writer_child_main(int in, int reply, const char *path)
{
    close_inherited_fds(&in, &reply);
    reset_signals();
    raise_file_size_limit();
    // Each batch is received whole into memory and every record checked
    // before the file is touched. A batch cut short by the end of the pipe,
    // or holding a record that fails its checks, changes nothing.
    for (;;) {
        std::string batch;
        switch (score_writer_receive_batch(in, &batch)) {
        case SCORE_BATCH_VALID:
            send_reply(reply, file_batch(path, batch) ? SCORE_REPLY_FILED : SCORE_REPLY_NOT_FILED);
            break;
        case SCORE_BATCH_REFUSED:
            send_reply(reply, SCORE_REPLY_NOT_FILED);
            break;
        case SCORE_BATCH_CLOSED:
            _exit(0); // the game has closed the pipe
        case SCORE_BATCH_OUT_OF_STEP:
            _exit(1);
        }
    }
}
