/*
 * Keeps one process-wide record of armed failures and consults it in each wrapped system call. A
 * test arms a call, its wrapper asks decide() whether to fail, end a loop or go through, and reads
 * and writes that go through may be cut by a byte. The wrapper of posix_spawn turns the record
 * into arguments, from which fault_take_arg rebuilds it in the started program. Arming one call
 * leaves the others as they were, so fault_clear has to run before an unrelated test.
 */
#include "fault_shim.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

extern "C" {
// The linker's --wrap option binds each __real_ name to the actual call; C linkage keeps the names
// unmangled so that they match.
#define FAULT_REAL(value, call, result, parameters) result __real_##call parameters;
FAULT_WRAPPED_CALLS(FAULT_REAL)
#undef FAULT_REAL
}

namespace {

struct Armed {
    // Stays true once times is used up, so the runaway limit and the hand-over to a started
    // program still apply.
    bool armed = false;
    int err = 0;
    int skip = 0;
    int times = 0;
    int fd = -1;
    int calls = 0;
};

struct ShimState {
    Armed calls[FAULT_CALLS];
    bool short_transfers = false;
    std::function<void()> after_pread;
};
ShimState shim;

// Whether this call fails, and with what: 0 to pass it through, -1 to end
// a runaway loop, else the errno.
int decide(FaultCall call, int fd)
{
    Armed &a = shim.calls[call];
    // Calls on other descriptors return before the count, so they use up neither skip nor times.
    if (a.fd != -1 && fd != a.fd)
        return 0;
    a.calls++;
    // With a limit of 1000, call 1001 is the first one ended. Unarmed calls are counted too but
    // have no limit.
    if (a.armed && a.calls > fault_runaway)
        return -1;
    if (a.times == 0)
        return 0;
    // With skip 1 and times 1, the first call passes, the second fails and the third passes
    // because times is then 0.
    if (a.skip > 0) {
        a.skip--;
        return 0;
    }
    // A negative times is never lowered, so the failure lasts until it is armed anew or cleared.
    if (a.times > 0)
        a.times--;
    return a.err;
}

// A request for 1 byte stays whole: cut to 0, a read would look like the end of the file.
size_t shortened(size_t n) { return shim.short_transfers && n > 1 ? n - 1 : n; }

// What is armed, as arguments for fault_take_arg in a program started now.
std::vector<std::string> state_args()
{
    std::vector<std::string> args;
    for (int i = 0; i < FAULT_CALLS; i++) {
        const Armed &a = shim.calls[i];
        // The remaining skip and times are written, not the original ones, so the new program
        // continues the sequence. The after_pread function cannot be put into text and stays
        // behind.
        if (a.armed)
            args.push_back("fault=" + std::to_string(i) + "," + std::to_string(a.err) + "," + std::to_string(a.skip)
                           + "," + std::to_string(a.times) + "," + std::to_string(a.fd) + ","
                           + std::to_string(a.calls));
    }
    if (shim.short_transfers)
        args.push_back("fault-short");
    return args;
}

} // namespace

void fault_arm(FaultCall call, int err, int skip, int times, int fd)
{
    Armed &a = shim.calls[call];
    a.armed = true;
    a.err = err;
    a.skip = skip;
    a.times = times;
    a.fd = fd;
    a.calls = 0;
}

void fault_short_transfers(bool on) { shim.short_transfers = on; }

void fault_after_pread(std::function<void()> then) { shim.after_pread = std::move(then); }

bool fault_take_arg(const char *arg)
{
    if (std::string(arg) == "fault-short") {
        shim.short_transfers = true;
        return true;
    }
    int call, err, skip, times, fd, calls, end = 0;
    // %n is not among the 6 conversions counted; it stores where parsing stopped, so text after
    // the last number makes the argument foreign.
    if (sscanf(arg, "fault=%d,%d,%d,%d,%d,%d%n", &call, &err, &skip, &times, &fd, &calls, &end) != 6
        || arg[end] != '\0' || call < 0 || call >= FAULT_CALLS)
        return false;
    fault_arm(FaultCall(call), err, skip, times, fd);
    // Has to follow fault_arm, which sets the count to 0.
    shim.calls[call].calls = calls;
    return true;
}

void fault_clear()
{
    for (Armed &a : shim.calls)
        a = Armed();
    shim.short_transfers = false;
    shim.after_pread = nullptr;
}

int fault_calls(FaultCall call) { return shim.calls[call].calls; }

// Each wrapper: a failure as armed, else the real call.
#define FAULT_OR(call, fd, runaway)                                                                   \
    do {                                                                                              \
        const int e = decide(call, fd);                                                               \
        if (e == -1)                                                                                  \
            return runaway;                                                                           \
        if (e != 0) {                                                                                 \
            errno = e;                                                                                \
            return -1;                                                                                \
        }                                                                                             \
    } while (0)

extern "C" {

int __wrap_close_range(unsigned first, unsigned last, int flags)
{
    // The real call given as the last argument is evaluated only when a loop is ended, so it is
    // made once on either path. With no single descriptor to compare, -1 is passed, which matches
    // only an arming for every descriptor.
    FAULT_OR(FAULT_CLOSE_RANGE, -1, __real_close_range(first, last, flags));
    return __real_close_range(first, last, flags);
}

int __wrap_fdatasync(int fd)
{
    FAULT_OR(FAULT_FDATASYNC, fd, 0);
    return __real_fdatasync(fd);
}

int __wrap_fsync(int fd)
{
    FAULT_OR(FAULT_FSYNC, fd, 0);
    return __real_fsync(fd);
}

int __wrap_ftruncate(int fd, off_t len)
{
    FAULT_OR(FAULT_FTRUNCATE, fd, 0);
    return __real_ftruncate(fd, len);
}

int __wrap_pipe2(int fds[2], int flags)
{
    FAULT_OR(FAULT_PIPE2, -1, __real_pipe2(fds, flags));
    return __real_pipe2(fds, flags);
}

// posix_fallocate gives its error as its result, not in errno.
int __wrap_posix_fallocate(int fd, off_t off, off_t len)
{
    const int e = decide(FAULT_POSIX_FALLOCATE, fd);
    // Both 0 and -1 go on to the real call.
    if (e > 0)
        return e;
    return __real_posix_fallocate(fd, off, len);
}

// posix_spawn gives its error as its result too. A program it starts gets
// what is armed as arguments after its own.
int __wrap_posix_spawn(pid_t *pid, const char *path, const posix_spawn_file_actions_t *actions,
                       const posix_spawnattr_t *attr, char *const argv[], char *const envp[])
{
    const int e = decide(FAULT_POSIX_SPAWN, -1);
    if (e > 0)
        return e;
    // Taken after decide(), so the count handed on includes this very call. The strings must
    // outlive the real call, as args only points into them.
    std::vector<std::string> state = state_args();
    std::vector<char *> args;
    for (int i = 0; argv[i]; i++)
        args.push_back(argv[i]);
    for (std::string &arg : state)
        args.push_back(arg.data());
    args.push_back(nullptr);
    return __real_posix_spawn(pid, path, actions, attr, args.data(), envp);
}

ssize_t __wrap_pread(int fd, void *buf, size_t n, off_t off)
{
    // Clearing errno keeps a stale EINTR from making the caller take this 0 for an interruption
    // and read again.
    FAULT_OR(FAULT_PREAD, fd, (errno = 0, ssize_t(0)));
    const ssize_t got = __real_pread(fd, buf, shortened(n), off);
    if (got > 0 && shim.after_pread) {
        // Moved out and emptied before it runs, so a pread made inside it does not start it again
        // and it may set a successor.
        std::function<void()> then = std::move(shim.after_pread);
        shim.after_pread = nullptr;
        then();
    }
    return got;
}

ssize_t __wrap_pwrite(int fd, const void *buf, size_t n, off_t off)
{
    FAULT_OR(FAULT_PWRITE, fd, 0);
    return __real_pwrite(fd, buf, shortened(n), off);
}

ssize_t __wrap_read(int fd, void *buf, size_t n)
{
    FAULT_OR(FAULT_READ, fd, (errno = 0, ssize_t(0)));
    return __real_read(fd, buf, shortened(n));
}

ssize_t __wrap_write(int fd, const void *buf, size_t n)
{
    FAULT_OR(FAULT_WRITE, fd, 0);
    return __real_write(fd, buf, shortened(n));
}

} // extern "C"
