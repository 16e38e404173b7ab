/*
 * Exercises writing, reading, listing and labelling saved games against real files in a temporary
 * directory. Random games are written and read back field by field, and the classic file is also
 * checked byte by byte: ten digits of rules, ten characters of score, then two digits for each
 * cell and each next colour. Hand-made files, good and spoilt, show which ones reach the listing,
 * and others stand for a directory, a FIFO, a huge sparse file and a kernel file. Several tests
 * take the first directory entry as the save just written, so they remove the earlier one first.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <glib/gstdio.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "child_process.h"
#include "game.h"
#include "save_text.h"
#include "savegame.h"
#include "tempdir.h"

namespace {

// What one save holds. The board has width times height values and next has one per upcoming
// colour; the writer gets bare pointers to both, so their lengths must agree with the rules
// string.
struct Game {
    std::string rules;
    gint score;
    std::vector<gint> board, next;
};

// A game under these rules with cells and next colours drawn from a fixed seed.
Game random_game(gint w, gint h, gint c, gint n, gint d, gint score, unsigned seed)
{
    // The same seed repeats the same game with a given standard library, but the distribution's
    // mapping may differ between libraries. Tests therefore compare with the returned game, not
    // with literal colours.
    std::mt19937 gen(seed);
    // Both ends are included: with seven colours the draw gives 0 to 7, where 0 is an empty cell
    // or a next colour of 00.
    std::uniform_int_distribution<gint> colour(0, c);
    Game g;
    gchar *r = _rules_to_str({w, h, c, n, d});
    // A std::string may not be built from a null pointer, so rules that give no string become an
    // empty one.
    g.rules = r ? r : "";
    g_free(r);
    g.score = score;
    for (gint i = 0; i < w * h; i++)
        g.board.push_back(colour(gen));
    for (gint i = 0; i < n; i++)
        g.next.push_back(colour(gen));
    return g;
}

class SaveGameTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running without its directory.
    void SetUp() override { ASSERT_TRUE(tmp_.ok()); }

    // The assertion returns from this helper alone: the calling test is marked as failed but goes
    // on.
    void put(const std::string &name, const std::string &content) { ASSERT_TRUE(write_file(tmp_.file(name), content)); }

    // The listing as "label|path" lines, sorted.
    std::vector<std::string> listed()
    {
        MarlSavedGame *list = NULL;
        const gint count = saved_games_list_in(dir_.c_str(), &list);
        std::vector<std::string> out;
        for (gint i = 0; i < count; i++)
            out.push_back(std::string(list[i].label) + "|" + list[i].path);
        saved_games_list_free(list, count);
        // Sorting makes comparisons independent of the order in which the listing gives its
        // entries.
        std::sort(out.begin(), out.end());
        return out;
    }

    // Returns null when the save was written, otherwise the path that could not be written, which
    // the caller frees. A save named in replaces gives way to the new one.
    gchar *write(const Game &g, const gchar *replaces = NULL)
    {
        return saved_game_write_in(dir_.c_str(), g.rules.c_str(), g.score, g.board.data(), g.next.data(),
                                   replaces);
    }

    TempDir tmp_{"quorb-save-XXXXXX"};
    // Members are initialised in the order of declaration, so this must stay below the temporary
    // directory whose path it copies.
    const std::string dir_ = tmp_.path();
};

TEST_F(SaveGameTest, WrittenGamesReadBackUnchanged)
{
    // The scores cover zero, a negative one and the largest gint, 2147483647, whose ten digits
    // just fill the score field. The 99 by 99 game takes 20 + 2 * 9801 + 2 * 99 = 19820 bytes.
    const Game games[] = {
        random_game(9, 9, 7, 3, 5, 1234, 1),
        random_game(9, 9, 7, 3, 5, 0, 2),
        random_game(9, 9, 7, 3, 5, -42, 3),
        random_game(9, 9, 7, 3, 5, G_MAXINT, 4),
        random_game(4, 6, 3, 2, 3, 77, 5),
        // The largest save there can be.
        random_game(99, 99, 99, 99, 99, 5, 6),
    };
    for (const Game &g : games) {
        SCOPED_TRACE(g.rules + " score " + std::to_string(g.score));
        gchar *failed = write(g);
        ASSERT_EQ(failed, nullptr) << failed;
        MarlSavedGame *list = NULL;
        // Exactly one entry is expected because the end of each round removes its save.
        ASSERT_EQ(saved_games_list_in(dir_.c_str(), &list), 1);
        gchar *rules;
        gint score, *board, *next;
        // The arrays come back without lengths; the vectors below take theirs from the game that
        // was written. On success the string and both arrays belong to the caller.
        ASSERT_TRUE(saved_game_read(list[0].path, &rules, &score, &board, &next));
        EXPECT_EQ(rules, g.rules);
        EXPECT_EQ(score, g.score);
        EXPECT_EQ(std::vector<gint>(board, board + g.board.size()), g.board);
        EXPECT_EQ(std::vector<gint>(next, next + g.next.size()), g.next);
        g_free(rules);
        g_free(board);
        g_free(next);
        // The path belongs to the listing, so the file is removed before the listing is freed.
        EXPECT_EQ(g_unlink(list[0].path), 0);
        saved_games_list_free(list, 1);
    }
}

TEST_F(SaveGameTest, ClassicFileLayoutNameAndMode)
{
    Game g = random_game(9, 9, 7, 3, 5, 1234, 7);
    // The clock may move to another second during the save, so the times on both sides are taken
    // and a name from any second between them is accepted.
    const time_t before = time(NULL);
    ASSERT_EQ(write(g), nullptr);
    const time_t after = time(NULL);
    const std::vector<std::string> names = dir_entries(dir_);
    ASSERT_EQ(names.size(), 1u) << "a temporary file is left behind";
    const std::string path = dir_ + "/" + names[0];

    // Named after the local time of the save.
    bool named_now = false;
    for (time_t t = before; t <= after; t++) {
        struct tm tm;
        localtime_r(&t, &tm);
        gchar name[32];
        strftime(name, sizeof name, "%Y-%m-%d-%H%M%S.sav", &tm);
        named_now = named_now || names[0] == name;
    }
    EXPECT_TRUE(named_now) << names[0];

    const std::string text = file_contents(path);
    // 10 for the rules, 10 for the score, 81 * 2 for the cells and 3 * 2 for the next colours. The
    // next colours thus start at 20 + 162 = 182.
    ASSERT_EQ(text.size(), 188u);
    EXPECT_EQ(text.substr(0, 10), "0909070305");
    EXPECT_EQ(text.substr(10, 10), "0000001234");
    for (size_t i = 0; i < g.board.size(); i++)
        EXPECT_EQ(std::stoi(text.substr(20 + 2 * i, 2)), g.board[i]) << "cell " << i;
    for (size_t i = 0; i < g.next.size(); i++)
        EXPECT_EQ(std::stoi(text.substr(182 + 2 * i, 2)), g.next[i]) << "next " << i;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask also takes in the set-id and sticky bits, so the mode must be owner read and write
    // and nothing more.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // The score field of a zero and of a negative score.
    ASSERT_EQ(g_unlink(path.c_str()), 0);
    g.score = 0;
    ASSERT_EQ(write(g), nullptr);
    EXPECT_EQ(file_contents(dir_ + "/" + dir_entries(dir_)[0]).substr(10, 10), "0000000000");
    ASSERT_EQ(g_unlink((dir_ + "/" + dir_entries(dir_)[0]).c_str()), 0);
    g.score = -42;
    ASSERT_EQ(write(g), nullptr);
    // The minus sign takes one of the ten columns, leaving nine for the zero-padded digits.
    EXPECT_EQ(file_contents(dir_ + "/" + dir_entries(dir_)[0]).substr(10, 10), "-000000042");
}

TEST_F(SaveGameTest, OnlyValidSavesAreListed)
{
    const std::string rules = "0909070305";
    std::vector<int> board(81, 0), next{1, 2, 3};
    // The highest colour these rules allow, so that the valid file also covers the upper limit of
    // a cell.
    board[0] = 7;
    std::vector<int> values = board;
    values.insert(values.end(), next.begin(), next.end());
    const std::string good = save_text(rules, "0000000010", values);
    ASSERT_EQ(good.size(), 188u);

    std::vector<int> next_zero = board;
    next_zero.insert(next_zero.end(), {0, 0, 5});
    std::vector<int> cell_above = values;
    // One above the seven colours, in an otherwise valid board: the size and the digits are right
    // and the value alone is out of range.
    cell_above[40] = 8;
    // Sixteen cells and two next colours for the 4 by 4 rules below, all at their highest colour,
    // 3.
    std::vector<int> small_values(4 * 4 + 2, 3);

    // Here valid means that the file must be listed, which takes both a proper name and proper
    // content.
    struct Case {
        const char *name;
        std::string content;
        bool valid;
    };
    // Most spoilt files differ from the good one in a single respect, so a wrongly listed name
    // points at the check that let it through.
    const Case cases[] = {
        {"2024-05-17-203015.sav", good, true},
        {"2024-05-17-203016.sav", save_text(rules, "0000000011", next_zero), true}, // next colour 00
        {"2024-02-03-040506.sav", save_text("0404030203", "-000000007", small_values), true},
        {"2024-05-17-203017.sav", good.substr(0, 19), false},               // too small
        {"2024-05-17-203018.sav", good + "0", false},                      // one byte more
        {"2024-05-17-203019.sav", good.substr(0, 187), false},             // one byte less
        {"2024-05-17-203020.sav", "0303070305" + good.substr(10), false},  // width 3
        {"2024-05-17-203021.sav", "09 9070305" + good.substr(10), false},  // not digits
        {"2024-05-17-203022.sav", save_text(rules, "0000000010", cell_above), false}, // 08 of 7
        {"2024-05-17-203023.sav", good.substr(0, 20) + "x1" + good.substr(22), false}, // cell
        {"2024-05-17-203024.sav", good.substr(0, 186) + "09", false},      // next colour 9 of 7
        {"2024-05-17-203025.sav", rules + "00000abcde" + good.substr(20), false}, // score
        {"2024-05-17-203026.sav", rules + "9999999999" + good.substr(20), false}, // beyond 32 bits
        {"2024-05-17-203041.sav", rules + "2147483648" + good.substr(20), false}, // beyond the score's range
        {"2024-05-17-203042.sav", rules + "4294967295" + good.substr(20), false},
        {"notatime-1234567.sav", good, false},
        {"2024-13-01-120000.sav", good, false}, // month 13
        {"2024-05-00-120000.sav", good, false}, // day 0
        {"2024-05-17-240000.sav", good, false}, // hour 24
        {"2024-05-17-203027.txt", good, false},
        {"2024-05-17-203028.sav.bak", good, false},
        // What a crash while saving leaves behind.
        {".2024-05-17-203029.sav.Ab12Cd", good, false},
        // Larger than any save, though its rules announce that size.
        {"2024-05-17-203030.sav",
         save_text("9999999999", "0000000001", std::vector<int>(99 * 99 + 99, 1)) + "01", false},
    };
    std::vector<std::string> expected;
    for (const Case &c : cases) {
        put(c.name, c.content);
        const std::string path = dir_ + "/" + c.name;
        gchar *rules_out;
        gint score, *b, *n;
        const gboolean ok = saved_game_read(path.c_str(), &rules_out, &score, &b, &n);
        // A good file under a bad name may well be read, so the results are freed whether or not
        // the case is to be listed.
        if (ok) {
            g_free(rules_out);
            g_free(b);
            g_free(n);
        }
        // The name decides listing, the content decides reading.
        if (c.valid) {
            EXPECT_TRUE(ok) << c.name;
            // The expected label comes from the label function itself, so the comparison below
            // shows that the listing agrees with it; the literal labels at the end pin down its
            // form.
            gchar *label = saved_game_label(c.name, dir_.c_str());
            ASSERT_NE(label, nullptr) << c.name;
            expected.push_back(std::string(label) + "|" + path);
            g_free(label);
        }
    }
    // Named like saves, but not regular files: a directory, a FIFO (reading
    // it would wait for a writer for ever) and a file of 64 GiB with no
    // blocks behind it (reading it would take all memory).
    ASSERT_EQ(g_mkdir((dir_ + "/2024-05-17-203031.sav").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo((dir_ + "/2024-05-17-203032.sav").c_str(), 0600), 0);
    put("2024-05-17-203033.sav", good);
    // The cast comes before the shift because 64 << 30 is 2 to the 36th, too much for a 32-bit
    // int.
    ASSERT_EQ(truncate((dir_ + "/2024-05-17-203033.sav").c_str(), off_t(64) << 30), 0);
    for (const char *name : {"2024-05-17-203031.sav", "2024-05-17-203032.sav", "2024-05-17-203033.sav"}) {
        gchar *r;
        gint s, *b, *n;
        EXPECT_FALSE(saved_game_read((dir_ + "/" + name).c_str(), &r, &s, &b, &n)) << name;
    }

    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed(), expected);
    ASSERT_EQ(expected.size(), 3u);
    // The date comes from the name, the score from the content.
    EXPECT_EQ(expected[0], "03.02.2024 04:05:06 (-7)|" + dir_ + "/2024-02-03-040506.sav");
    EXPECT_EQ(expected[1], "17.05.2024 20:30:15 (10)|" + dir_ + "/2024-05-17-203015.sav");
}

TEST_F(SaveGameTest, FileYieldingLessThanItsSizeIsNotListed)
{
    // A kernel attribute file claims 4096 bytes and yields a few: the read
    // must stop at its end. The listing runs in a child, so that a listing
    // that never ends is seen as such within a bound.
    const char *shrinking = "/sys/kernel/profiling";
    struct stat st;
    // 188 is the size of a classic save. Without a regular file that claims at least that much,
    // the case cannot be set up and the test is skipped.
    if (stat(shrinking, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 188)
        GTEST_SKIP() << shrinking << " is not there to stand for such a file";
    ASSERT_EQ(symlink(shrinking, (dir_ + "/2024-05-17-203015.sav").c_str()), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        MarlSavedGame *list = NULL;
        // Leaving by _exit runs no destructors, so the child does not remove the temporary
        // directory the parent still uses. Code 1 stands for a failed listing as well as for one
        // with entries.
        _exit(saved_games_list_in(dir_.c_str(), &list) == 0 ? 0 : 1);
    }
    int status = 0;
    pid_t done = 0;
    // Polls every 2 ms for up to ten seconds. The result stays 0 while the child runs, so a 0
    // after the loop means that time ran out.
    for (gint64 until = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
         (done = wait_child(child, &status, WNOHANG)) == 0 && g_get_monotonic_time() < until;)
        g_usleep(2000);
    if (done == 0) {
        // The child is killed and then waited for before FAIL leaves the test, so that no process
        // is left behind.
        signal_child(child, SIGKILL);
        wait_child(child, &status, 0);
        FAIL() << "the listing did not end";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the file was listed";
}

TEST_F(SaveGameTest, LabelFollowsTheNameNotTheFileTime)
{
    put("2024-05-17-203015.sav", save_text("0909070305", "0000001234", std::vector<int>(84, 1)));
    const std::string old_path = dir_ + "/2024-05-17-203015.sav";
    // Access and modification time. A label taken from the file's time would show the year 2001
    // instead of 2024.
    struct utimbuf times = {1000000000, 1000000000}; // 2001
    ASSERT_EQ(utime(old_path.c_str(), &times), 0);
    gchar *label = saved_game_label("2024-05-17-203015.sav", dir_.c_str());
    EXPECT_STREQ(label, "17.05.2024 20:30:15 (1234)");
    g_free(label);
    // Renaming keeps content and modification time, so the change of date in the label can come
    // from the name alone.
    ASSERT_EQ(g_rename(old_path.c_str(), (dir_ + "/1999-12-31-235959.sav").c_str()), 0);
    label = saved_game_label("1999-12-31-235959.sav", dir_.c_str());
    EXPECT_STREQ(label, "31.12.1999 23:59:59 (1234)");
    g_free(label);
}

TEST_F(SaveGameTest, ReplacingRemovesTheOldSaveOnlyOnceTheNewOneIsWritten)
{
    // The scores 1 and 2 tell the two saves apart in the score field at the end.
    const Game first = random_game(9, 9, 7, 3, 5, 1, 8);
    const Game second = random_game(9, 9, 7, 3, 5, 2, 9);
    ASSERT_EQ(write(first), nullptr);
    const std::string old_path = dir_ + "/" + dir_entries(dir_)[0];
    const std::string old_text = file_contents(old_path);

    // A directory where nothing can be made: the old save stays as it was.
    gchar *failed = saved_game_write_in((dir_ + "/missing").c_str(), second.rules.c_str(), second.score,
                                        second.board.data(), second.next.data(), old_path.c_str());
    ASSERT_NE(failed, nullptr);
    // Checked ahead of the other calls, which could overwrite errno. The writer must therefore
    // still hold the cause of the failure there when it returns.
    EXPECT_EQ(errno, ENOENT);
    EXPECT_TRUE(g_str_has_prefix(failed, (dir_ + "/missing/").c_str())) << failed;
    EXPECT_TRUE(g_str_has_suffix(failed, ".sav")) << failed;
    g_free(failed);
    EXPECT_EQ(file_contents(old_path), old_text);

    // Within the same second the new save takes the old one's name; either
    // way one save is left, the new one.
    ASSERT_EQ(write(second, old_path.c_str()), nullptr);
    const std::vector<std::string> names = dir_entries(dir_);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(file_contents(dir_ + "/" + names[0]).substr(10, 10), "0000000002");
}

TEST_F(SaveGameTest, ListingMakesAMissingDirectoryPrivate)
{
    const std::string sub = dir_ + "/.quorb";
    MarlSavedGame *list = NULL;
    // An empty directory just made counts as 0 entries, as opposed to the -1 for a path that
    // cannot be listed.
    EXPECT_EQ(saved_games_list_in(sub.c_str(), &list), 0);
    saved_games_list_free(list, 0);
    struct stat st;
    ASSERT_EQ(stat(sub.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // A file in the directory's place.
    put("plain", "x");
    // A recognisable non-null value that is compared but never followed: a failed listing must
    // leave the caller's pointer as it was.
    list = reinterpret_cast<MarlSavedGame *>(this);
    EXPECT_EQ(saved_games_list_in((dir_ + "/plain").c_str(), &list), -1);
    EXPECT_EQ(list, reinterpret_cast<MarlSavedGame *>(this)) << "the listing was touched";
    EXPECT_FALSE(saved_games_make_dir((dir_ + "/plain").c_str()));

    const gchar *home = g_getenv("HOME");
    // Copied because changing HOME may invalidate the string that g_getenv returned; afterwards
    // the old pointer is tested for null only.
    const std::string saved_home = home ? home : "";
    g_setenv("HOME", dir_.c_str(), TRUE);
    gchar *d = saved_games_dir();
    // Expected rather than asserted, so that a mismatch still reaches the lines that restore HOME
    // for the tests that follow.
    EXPECT_EQ(std::string(d), sub);
    g_free(d);
    // An unset HOME is unset again rather than set to an empty string, which is a different state.
    if (home)
        g_setenv("HOME", saved_home.c_str(), TRUE);
    else
        g_unsetenv("HOME");
}

} // namespace
