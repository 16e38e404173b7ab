// The score writer as the program the game starts: what it is started with
// (its program, arguments and environment), a program that cannot be run,
// and the program run by hand, which files nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "child_process.h"
#include "game.h"
#include "quorb_config.h"
#include "resources.h"
#include "score_writer_fixture.h"
#include "scorewriter.h"
#include "tempdir.h"

namespace {

const std::string original = "Old\t10\tSun Jan 07 10:00 2024\t0909070305\n";

class WriterProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.ok());
        rules_set(9, 9, 7, 3, 5);
        ASSERT_TRUE(write_file(path_, original));
        ASSERT_TRUE(write_file(path_ + ".lock", ""));
    }
    void TearDown() override
    {
        score_writer_stop();
        score_writer_set_program(QUORB_TEST_WRITER_PROGRAM);
    }

    // What the start says on standard output, and its result in *fd.
    std::string start_capturing(int *fd) { return start_writer_capturing(path_, dir_.file("stdout"), fd); }

    TempDir dir_{"quorb-writer-program-XXXXXX"};
    const std::string path_ = dir_.file("scores");
};

std::string proc_file(pid_t pid, const char *name) { return file_contents("/proc/" + std::to_string(pid) + "/" + name); }

TEST_F(WriterProgramTest, TheWriterIsTheProgramWithTheScoreFileAndNoEnvironment)
{
    // The game's environment (here a variable of the test's own, and
    // whatever ctest set) reaches the writer's process in no form: not even
    // as the initial environment that /proc shows.
    ASSERT_TRUE(g_setenv("QUORB_TEST_GAME_VARIABLE", "set by the game", TRUE));
    const int fd = score_writer_start_with_path(path_.c_str());
    g_unsetenv("QUORB_TEST_GAME_VARIABLE");
    ASSERT_GE(fd, 0);
    const pid_t pid = score_writer_pid();
    ASSERT_TRUE(is_own_child(pid)) << pid;
    // It is the writer; its reply also shows that its exec is done (the
    // start returns as soon as the new program is in place, before the
    // kernel has set up its arguments and environment).
    MarlScore table[MARL_SCORE_SLOTS] = {};
    table[0] = score_entry("Ann", 300, "date");
    EXPECT_TRUE(write_score(table, NULL, 0));
    EXPECT_EQ(file_contents(path_), "Ann\t300\tdate\t0909070305\n" + original);
    GStr program(realpath(QUORB_TEST_WRITER_PROGRAM, NULL));
    GStr exe(g_file_read_link(("/proc/" + std::to_string(pid) + "/exe").c_str(), NULL));
    ASSERT_TRUE(program && exe);
    EXPECT_STREQ(exe.get(), program.get());
    EXPECT_EQ(proc_file(pid, "cmdline"), std::string(QUORB_TEST_WRITER_PROGRAM) + '\0' + path_ + '\0');
    EXPECT_EQ(proc_file(pid, "environ"), "");
}

TEST_F(WriterProgramTest, AWriterProgramThatCannotRunIsReportedAndLeavesNothingBehind)
{
    const std::string plain = dir_.file("plain"), garbage = dir_.file("garbage");
    ASSERT_TRUE(write_file(plain, "not a program\n"));
    ASSERT_TRUE(write_file(garbage, std::string(64, '\x7f')));
    ASSERT_EQ(chmod(garbage.c_str(), 0755), 0);
    struct Case {
        std::string program;
        int err;
    };
    const Case cases[] = {
        {dir_.file("missing"), ENOENT},
        {dir_.path(), EACCES},
        {plain, EACCES},
        {garbage, ENOEXEC},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program);
        const auto fds_before = open_fds(getpid());
        sigset_t mask_before, mask_after;
        sigprocmask(SIG_BLOCK, NULL, &mask_before);
        score_writer_set_program(c.program.c_str());
        int fd = 0;
        const std::string said = start_capturing(&fd);
        EXPECT_EQ(fd, -1);
        EXPECT_EQ(said, "cannot run the score writer " + c.program + ": " + g_strerror(c.err) + "\n");
        EXPECT_EQ(score_writer_pid(), -1);
        MarlScore table[MARL_SCORE_SLOTS] = {};
        table[0] = score_entry("Ann", 300, "date");
        EXPECT_FALSE(write_score(table, NULL, 0));
        EXPECT_FALSE(score_writer_died()) << "a writer that never ran cannot die";
        EXPECT_EQ(open_fds(getpid()), fds_before);
        sigprocmask(SIG_BLOCK, NULL, &mask_after);
        EXPECT_EQ(sigismember(&mask_after, SIGCHLD), sigismember(&mask_before, SIGCHLD));
        // Nothing is left that would stop a start of the real program.
        score_writer_set_program(QUORB_TEST_WRITER_PROGRAM);
        ASSERT_GE(score_writer_start_with_path(path_.c_str()), 0);
        ASSERT_TRUE(is_own_child(score_writer_pid())) << score_writer_pid();
        EXPECT_TRUE(write_score(table, NULL, 0));
        EXPECT_EQ(score_writer_stop(), 0);
        EXPECT_EQ(file_contents(path_), "Ann\t300\tdate\t0909070305\n" + original);
        ASSERT_TRUE(write_file(path_, original));
    }
}

// The writer's program run as a player could: args after the program's
// name, descriptors 3 and 4 as layout says ("pipes": a pipe's reading end
// and a writing end; "reversed": the two the other way round; "none":
// closed), and, when egid is not -1, that effective group (root only). Its
// exit status (0: it ran as the writer until its pipe closed), and what it
// said on standard error in *said.
int run_by_hand(const std::vector<std::string> &args, const std::string &layout, gid_t egid, std::string *said,
                const std::string &err_file)
{
    const int status = in_child([&] {
        const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err < 0 || dup2(err, STDERR_FILENO) != STDERR_FILENO)
            return 100;
        // Made here and closed at the exec but for 3 and 4, so that the
        // writer meets the end of its pipe at once. Above 4, so that neither
        // is in the other's place.
        int in[2], reply[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(reply, O_CLOEXEC) != 0)
            return 101;
        const int read_end = fcntl(in[0], F_DUPFD_CLOEXEC, 10), write_end = fcntl(reply[1], F_DUPFD_CLOEXEC, 10);
        if (read_end < 0 || write_end < 0)
            return 101;
        if (layout == "pipes" && (dup2(read_end, 3) != 3 || dup2(write_end, 4) != 4))
            return 101;
        if (layout == "reversed" && (dup2(write_end, 3) != 3 || dup2(read_end, 4) != 4))
            return 101;
        if (layout == "none") {
            close(3);
            close(4);
        }
        if (egid != gid_t(-1) && setresgid(getgid(), egid, egid) != 0)
            return 102;
        std::vector<char *> argv = {const_cast<char *>(QUORB_WRITER_PROGRAM_BUILT)};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(NULL);
        execv(argv[0], argv.data());
        return 103;
    });
    *said = file_contents(err_file);
    return status;
}

TEST_F(WriterProgramTest, TheProgramRunByHandRefusesAllButTheGamesStartAndFilesNothing)
{
    const gid_t other_group = getgid() == 0 ? 4242 : getgid();
    struct Case {
        const char *what;
        std::vector<std::string> args;
        const char *layout;
        bool privileged; // an effective group not the real one (root only)
        int status;
    };
    const Case cases[] = {
        {"as the game starts it", {path_}, "pipes", false, 0},
        {"no score file", {}, "pipes", false, 1},
        {"no descriptors 3 and 4", {path_}, "none", false, 1},
        {"its pipes the wrong way round", {path_}, "reversed", false, 1},
        {"a setting it does not know", {path_, "frobnicate=1"}, "pipes", false, 1},
        {"a setting without its number", {path_, "lock-wait="}, "pipes", false, 1},
        {"with a group: another score file", {path_}, "pipes", true, 1},
        {"with a group: a setting", {QUORB_SCORE_FILE, "lock-wait=1"}, "pipes", true, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.privileged && getuid() != 0)
            continue; // only root can give a process another effective group
        std::string said;
        const int status = run_by_hand(c.args, c.layout, c.privileged ? other_group : gid_t(-1), &said,
                                       dir_.file("stderr"));
        EXPECT_EQ(status, c.status) << said;
        if (c.status != 0)
            EXPECT_EQ(said.rfind("quorb-scorewriter: ", 0), 0u) << said;
        else
            EXPECT_EQ(said, "");
        EXPECT_EQ(file_contents(path_), original);
    }
}

} // namespace
