// What the game is told of a filing and what the shared file holds after
// it: tables the writer would refuse, scores written in odd forms, batches
// exactly at the writer's bounds, a writer that dies during a filing, and
// the other rules sets' entries as the game reads them.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "game.h"
#include "lock_holder.h"
#include "resources.h"
#include "score_writer_fixture.h"
#include "scores.h"
#include "scorewriter.h"
#include "scorewriter_child.h"

namespace {

const std::string original = "Old\t10\tSun Jan 07 10:00 2024\t0909070305\n";

std::string line(const std::string &name, const std::string &score, const char *rules = "0909070305")
{
    return name + "\t" + score + "\tdate\t" + rules + "\n";
}

class ScoreFilingTest : public ScoreWriterFixture {
protected:
    ScoreFilingTest() : ScoreWriterFixture(original) {}
};

TEST_F(ScoreFilingTest, ATableWithAnEntryTheWriterWouldRefuseIsNotFiled)
{
    MarlScore table[MARL_SCORE_SLOTS] = {};
    table[0] = score_entry("Ann", 300, "Mon Jan 08 10:00 2024");
    table[1] = score_entry("Bob", 200, ""); // no date: no record the writer takes
    EXPECT_FALSE(write_score(table, NULL, 0));
    EXPECT_EQ(file(), original);
    // Nothing of it reached the writer, which files the next table as usual.
    table[1] = score_entry("Bob", 200, "d");
    ASSERT_TRUE(write_score(table, NULL, 0));
    EXPECT_EQ(file(), "Ann\t300\tMon Jan 08 10:00 2024\t0909070305\nBob\t200\td\t0909070305\n" + original);
}

TEST_F(ScoreFilingTest, AScoreWrittenInAnOddFormIsKeptOnceInTheGamesForm)
{
    struct Case {
        const char *in_file, *kept;
    };
    const Case cases[] = {{"-0", "0"}, {"-007", "-7"}, {"00", "0"}, {"03", "3"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in_file);
        set_file(line("Ann", c.in_file) + original);
        MarlScore table[MARL_SCORE_SLOTS];
        ASSERT_TRUE(read_score_from(path_.c_str(), table, NULL, NULL));
        insert_score(table, score_entry("New", 5, "date"));
        ASSERT_TRUE(write_score(table, NULL, 0));
        EXPECT_EQ(file(), original + line("New", "5") + line("Ann", c.kept));
    }
}

TEST_F(ScoreFilingTest, ABatchOfExactlyTheMostRecordsIsFiled)
{
    // The ten best of them stay: all of one rules set.
    std::string batch, want;
    for (int i = 1; i <= SCORE_WRITER_MAX_RECORDS; i++)
        batch += score_record(line("P" + std::to_string(i), std::to_string(i)));
    batch += score_record("");
    for (int i = SCORE_WRITER_MAX_RECORDS; i > SCORE_WRITER_MAX_RECORDS - 10; i--)
        want += line("P" + std::to_string(i), std::to_string(i));
    ASSERT_EQ(write(fd_, batch.data(), batch.size()), ssize_t(batch.size()));
    bool filed = false;
    for (gint64 until = g_get_monotonic_time() + 60 * G_USEC_PER_SEC; !filed && g_get_monotonic_time() < until;
         g_usleep(10000))
        filed = file() == want;
    EXPECT_TRUE(filed) << file().substr(0, 200);
}

TEST_F(ScoreFilingTest, ABatchOfExactlyTheFileSizeLimitIsFiled)
{
    // The writer cannot take more than its hard file-size limit in one
    // batch. The game sends the table alone (the ninety entries of another
    // rules set given beside it are not sent), and a table that brings new
    // entries needs room for the new content beside the old one, more than
    // the batch: here the table the game read, which the file holds as it
    // stands, so that filing it needs no room and the batch alone meets
    // the limit.
    score_writer_stop();
    MarlScore table[MARL_SCORE_SLOTS] = {};
    std::vector<MarlOtherScore> others(90);
    gchar rules[] = "1009070305";
    std::string held;
    GStr current(rules_get_as_str());
    for (int i = 0; i < MARL_SCORE_SLOTS; i++) {
        table[i] = score_entry(("T" + std::to_string(i)).c_str(), 100 - i, "date");
        held += GStr(score_line(table[i].name, table[i].score, table[i].date, current.get())).get();
    }
    for (int i = 0; i < 90; i++) {
        others[i] = {};
        const std::string name = "O" + std::to_string(i);
        memcpy(others[i].name, name.data(), name.size());
        memcpy(others[i].date, "date", 4);
        others[i].score = i;
        others[i].rules = rules;
    }
    const guint64 batch_size = held.size();
    for (const rlim_t limit : {rlim_t(batch_size), rlim_t(batch_size - 1)}) {
        SCOPED_TRACE(testing::Message() << "limit " << limit << ", batch " << batch_size);
        set_file(held);
        const int got = in_child([&] {
            struct rlimit rl = {limit, limit};
            if (setrlimit(RLIMIT_FSIZE, &rl) != 0 || score_writer_start_with_path(path_.c_str()) < 0)
                return 100;
            const gboolean filed = write_score(table, others.data(), gint(others.size()));
            score_writer_stop();
            return filed ? 1 : 0;
        });
        const bool fits = limit == batch_size;
        EXPECT_EQ(got, fits ? 1 : 0);
        // Filed or refused, the file holds the table as it was.
        std::string want;
        for (int i = 0; i < MARL_SCORE_SLOTS; i++)
            want += line("T" + std::to_string(i), std::to_string(100 - i));
        EXPECT_EQ(file(), want);
    }
}

TEST_F(ScoreFilingTest, AWriterThatDiesDuringAFilingEndsTheWaitForItsReply)
{
    // The writer waits for the writers' lock, held elsewhere, and is killed
    // meanwhile: the game hears of it at once, not when its wait for a
    // reply runs out.
    score_writer_stop();
    score_writer_set_lock_wait(60 * G_USEC_PER_SEC);
    fd_ = score_writer_start_with_path(path_.c_str());
    score_writer_set_lock_wait(5 * G_USEC_PER_SEC);
    ASSERT_GE(fd_, 0);
    const pid_t pid = score_writer_pid();
    ASSERT_TRUE(is_own_child(pid)) << pid;
    score_writer_set_reply_wait(60 * G_USEC_PER_SEC);
    {
        LockHolder lock(lock_path_, fd_);
        MarlScore table[MARL_SCORE_SLOTS] = {};
        table[0] = score_entry("Ann", 300, "date");
        std::thread killer([pid] {
            g_usleep(300 * 1000);
            signal_child(pid, SIGKILL);
        });
        const gint64 start = g_get_monotonic_time();
        EXPECT_FALSE(write_score(table, NULL, 0));
        const gint64 waited_ms = (g_get_monotonic_time() - start) / 1000;
        killer.join();
        EXPECT_LT(waited_ms, 20000) << "the game waited for the reply of a dead writer";
    }
    score_writer_set_reply_wait(15 * G_USEC_PER_SEC);
    EXPECT_EQ(file(), original);
    const gint status = score_writer_stop();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

TEST_F(ScoreFilingTest, AResultTyingTheTenthIsNotPlacedAndTwoAlikeAreBothFiled)
{
    // Ten entries, the tenth 40: a result of 40 stays out (the older of
    // equal scores is kept) and the file is left as it was; one of 41 takes
    // the tenth's place. The reader, given eleven, keeps the older of the
    // two equal lowest too.
    std::string ten;
    for (int i = 1; i <= 10; i++)
        ten += line("P" + std::to_string(i), std::to_string(i == 10 ? 40 : 100 - i));
    set_file(ten);
    const MarlScore tie = score_entry("Tie", 40, "date"), above = score_entry("Above", 41, "date");
    EXPECT_EQ(write_result(&tie, "0909070305"), SCORE_RESULT_NOT_PLACED);
    EXPECT_EQ(file(), ten);
    set_file(ten + line("Late", "40"));
    MarlScore table[MARL_SCORE_SLOTS];
    ASSERT_TRUE(read_score_from(path_.c_str(), table, NULL, NULL));
    EXPECT_EQ(std::string(table[9].name), "P10");
    set_file(ten);
    EXPECT_EQ(write_result(&above, "0909070305"), SCORE_RESULT_FILED);
    EXPECT_EQ(file(), ten.substr(0, ten.find("P10\t")) + line("Above", "41"));

    // Two games file the same name, score and minute: two results, and
    // the game reads both.
    set_file(original);
    const MarlScore twin = score_entry("Twin", 300, "date");
    EXPECT_EQ(write_result(&twin, "0909070305"), SCORE_RESULT_FILED);
    EXPECT_EQ(write_result(&twin, "0909070305"), SCORE_RESULT_FILED);
    EXPECT_EQ(file(), line("Twin", "300") + line("Twin", "300") + original);
    ASSERT_TRUE(read_score_from(path_.c_str(), table, NULL, NULL));
    EXPECT_EQ(std::string(table[0].name) + std::string(table[1].name) + std::string(table[2].name), "TwinTwinOld");
}

TEST(ScoreReadingTest, EachOtherRulesSetGivesItsTenBestTheEarlierOfEqualScoresFirst)
{
    TempDir dir("quorb-reading-XXXXXX");
    ASSERT_TRUE(dir.ok());
    rules_set(9, 9, 7, 3, 5);
    // Set X: eleven equal scores, the eleventh drops. Set Y: a better
    // eleventh takes the place of the lowest. Set Z: a better eleventh
    // takes the place of the later of the equal lowest.
    std::string content;
    std::vector<std::string> want;
    for (int i = 0; i < 11; i++) {
        const std::string x = "X" + std::to_string(i), y = "Y" + std::to_string(i), z = "Z" + std::to_string(i);
        content += line(x, "5", "1009070305") + line(y, std::to_string(i < 10 ? 9 - i : 5), "1109070305")
                 + line(z, i < 10 ? "3" : "4", "1209070305");
        if (i < 10)
            want.push_back(x);
        if (i != 9)
            want.push_back(y);
        if (i != 9)
            want.push_back(z);
    }
    // Set W: five better than any of its first ten, each taking the place
    // of the lowest left.
    for (int i = 0; i < 15; i++) {
        const std::string w = "W" + std::to_string(i);
        content += line(w, std::to_string(i < 10 ? i + 1 : 90 + i), "1309070305");
        if (i >= 5)
            want.push_back(w);
    }
    ASSERT_TRUE(write_file(dir.file("scores"), content + original));
    MarlScore table[MARL_SCORE_SLOTS];
    MarlOtherScore *others = NULL;
    gint count = 0;
    ASSERT_TRUE(read_score_from(dir.file("scores").c_str(), table, &others, &count));
    std::vector<std::string> got;
    for (gint i = 0; i < count; i++)
        got.push_back(std::string(others[i].name, strnlen(others[i].name, MARL_SCORE_NAME_LEN)));
    free_other_scores(others, count);
    EXPECT_EQ(got, want);
    EXPECT_EQ(table[0].score, 10);
}

} // namespace
