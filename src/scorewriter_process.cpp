#include "scorewriter_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "resources.h"

namespace {

// Closes every descriptor from first up.
void close_from(int first)
{
    if (close_range(unsigned(first), ~0U, 0) == 0)
        return;
    // Without close_range: every descriptor the process has open.
    Dir fds(opendir("/proc/self/fd"));
    if (!fds)
        _exit(1);
    const int own = dirfd(fds.get());
    while (const struct dirent *e = readdir(fds.get())) {
        const int fd = atoi(e->d_name);
        if (e->d_name[0] != '.' && fd >= first && fd != own)
            close(fd);
    }
}

} // namespace

void score_writer_take_fixed_fds(int in, int reply)
{
    const int ends[2] = {in, reply};
    int moved[2];
    for (int i = 0; i < 2; i++)
        if ((moved[i] = fcntl(ends[i], F_DUPFD_CLOEXEC, SCORE_WRITER_REPLY_FD + 1)) < 0)
            _exit(1);
    for (int i = 0; i < 2; i++)
        close(ends[i]);
    if (dup3(moved[0], SCORE_WRITER_IN_FD, O_CLOEXEC) != SCORE_WRITER_IN_FD
        || dup3(moved[1], SCORE_WRITER_REPLY_FD, O_CLOEXEC) != SCORE_WRITER_REPLY_FD)
        _exit(1);
    for (int i = 0; i < 3; i++)
        if (fcntl(i, F_GETFD) == -1 && open("/dev/null", O_RDWR) != i)
            _exit(1);
    close_from(SCORE_WRITER_REPLY_FD + 1);
}

void score_writer_reset_signals()
{
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; sig++) {
        if (sig == SIGKILL || sig == SIGSTOP || sigaction(sig, &dfl, NULL) == 0)
            continue;
        // The C library refuses its own signals (thread cancellation, set*id
        // broadcasts), which posix_spawn leaves ignored in the writer: the
        // kernel sets them back (all zero: SIG_DFL, no flags, empty mask).
        unsigned long kernel_action[4] = {};
        syscall(SYS_rt_sigaction, sig, kernel_action, NULL, size_t(NSIG / 8));
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, NULL);
}

void score_writer_raise_file_size_limit()
{
    struct rlimit rl;
    if (getrlimit(RLIMIT_FSIZE, &rl) == 0 && rl.rlim_cur != rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_FSIZE, &rl);
    }
}
