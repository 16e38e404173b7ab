#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "game.h"
#include "lock_holder.h"
#include "scores.h"
#include "tempdir.h"

namespace {

using namespace std::string_literals;

std::string field(const gchar *f, size_t size) { return std::string(f, strnlen(f, size)); }
std::string name_of(const MarlScore &s) { return field(s.name, MARL_SCORE_NAME_LEN); }

class ScoresTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        rules_set(9, 9, 7, 3, 5);
        ASSERT_TRUE(tmp_.ok());
    }
    void TearDown() override { rules_set(9, 9, 7, 3, 5); }

    void write_file(const std::string &content) { ASSERT_TRUE(::write_file(path_, content)); }

    // Reads the file with the other-rules list; others_ keeps the list.
    gboolean read()
    {
        free_other_scores(others_, count_);
        others_ = NULL;
        count_ = -1;
        return read_score_from(path_.c_str(), table_, &others_, &count_);
    }

    ~ScoresTest() override { free_other_scores(others_, count_); }

    TempDir tmp_{"quorb-scores-XXXXXX"};
    const std::string path_ = tmp_.file("scores");
    MarlScore table_[MARL_SCORE_SLOTS];
    MarlOtherScore *others_ = NULL;
    gint count_ = 0;
};

TEST_F(ScoresTest, LineForms)
{
    enum Where { CURRENT, OTHER, SKIPPED };
    struct Case {
        const char *line;
        Where where;
        const char *name;
        gint score;
        const char *rules; // of an other-rules entry
        const char *date = "date";
    };
    const Case cases[] = {
        {"Ann\t120\tdate\t0909070305", CURRENT, "Ann", 120, NULL},
        // Three fields, the date ten digits as a rules string would be.
        {"Old\t50\t1009070305", CURRENT, "Old", 50, NULL, "1009070305"},
        {"Old\t50\t10090703\t05", SKIPPED, NULL, 0, NULL},
        {"Bob\t12abc\tdate", CURRENT, "Bob", 12, NULL},
        {"Cy\t50\tdate\t9\t9\t7\t3\t5", CURRENT, "Cy", 50, NULL},
        {"Cy\t50\tdate\t9\t9\t7\t3\t5\tmore text", CURRENT, "Cy", 50, NULL},
        {"Pa\t45\tdate\t9\t9\t7\t3\t0000000005", CURRENT, "Pa", 45, NULL},
        {"Di\t40\tdate\t10\t9\t7\t3\t5", OTHER, "Di", 40, "1009070305"},
        {"Io\t25\tdate\t1009070305", OTHER, "Io", 25, "1009070305"},
        {"Hu\t20\tdate\t", CURRENT, "Hu", 20, NULL},
        {"Mo\t15\tdate\t0909070305\r", CURRENT, "Mo", 15, NULL},
        {"Ka\tx\tdate", CURRENT, "Ka", 0, NULL},
        {"Ed\t30\tdate\t3\t9\t7\t3\t5", SKIPPED, NULL, 0, NULL},
        {"Fa\t30\tdate\t0303070305", SKIPPED, NULL, 0, NULL},
        {"Le\t10\tdate\t9\t9\t7\t3", SKIPPED, NULL, 0, NULL},
        {"Le\t10\tdate\t9\t\t7\t3\t5", SKIPPED, NULL, 0, NULL},
        {"<none>\t99\tdate\t0909070305", SKIPPED, NULL, 0, NULL},
        {"<NoNe>\t99\tdate\t1009070305", SKIPPED, NULL, 0, NULL},
        {"\t10\tdate", SKIPPED, NULL, 0, NULL},
        {"Gil\t\tdate", SKIPPED, NULL, 0, NULL},
        {"Gil\t10\t", SKIPPED, NULL, 0, NULL},
        {"Gil\t10", SKIPPED, NULL, 0, NULL},
        {"Solo", SKIPPED, NULL, 0, NULL},
        {"", SKIPPED, NULL, 0, NULL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        write_file(std::string(c.line) + "\n");
        ASSERT_TRUE(read());
        const bool current = name_of(table_[0]) != "" || table_[0].score != 0;
        EXPECT_EQ(current, c.where == CURRENT);
        EXPECT_EQ(count_, c.where == OTHER ? 1 : 0);
        if (c.where == CURRENT) {
            EXPECT_EQ(name_of(table_[0]), c.name);
            EXPECT_EQ(table_[0].score, c.score);
            EXPECT_EQ(field(table_[0].date, MARL_SCORE_DATE_LEN), c.date);
        } else if (c.where == OTHER && count_ == 1) {
            EXPECT_EQ(field(others_[0].name, MARL_SCORE_NAME_LEN), c.name);
            EXPECT_EQ(others_[0].score, c.score);
            EXPECT_STREQ(others_[0].rules, c.rules);
        }
        // A read of the table alone, which passes over the lines of other
        // rules sets without parsing them, gives the same table.
        MarlScore alone[MARL_SCORE_SLOTS];
        ASSERT_TRUE(read_score_from(path_.c_str(), alone, NULL, NULL));
        EXPECT_EQ(name_of(alone[0]), name_of(table_[0]));
        EXPECT_EQ(alone[0].score, table_[0].score);
    }
}

TEST_F(ScoresTest, LongAndNonUtf8FieldsAreBounded)
{
    // 29 bytes, then a two-byte character across the 30-byte bound.
    const std::string long_name = std::string(29, 'a') + "\xc3\xa9xyz";
    const std::string long_date = std::string(59, 'd') + "\xc3\xa9";
    write_file(long_name + "\t5\t" + long_date + "\n"
               + long_name + "\t6\t" + long_date + "\t1009070305\n"
               + "\xe9t\xe9\t7\tdate\n"
               + "\xe9t\xe9\t8\t\xff\t1009070305\n");
    ASSERT_TRUE(read());
    // Cut at exactly 30 and 60 bytes, without terminator, even inside a character.
    EXPECT_EQ(std::string(table_[1].name, 30), long_name.substr(0, 30));
    EXPECT_EQ(std::string(table_[1].date, 60), long_date.substr(0, 60));
    // Not UTF-8: kept as the file holds it, so that it goes back unchanged;
    // only to be shown is it converted (not convertible in the C locale's
    // character set).
    EXPECT_EQ(name_of(table_[0]), "\xe9t\xe9");
    EXPECT_EQ(table_[0].score, 7);
    gchar *shown = score_field_text(table_[0].name, MARL_SCORE_NAME_LEN);
    EXPECT_STREQ(shown, "Unknown");
    g_free(shown);
    // UTF-8 cut inside its last character: shown without that part.
    shown = score_field_text(table_[1].name, MARL_SCORE_NAME_LEN);
    EXPECT_EQ(shown, std::string(29, 'a'));
    g_free(shown);
    // Other-rules entries are kept byte for byte.
    ASSERT_EQ(count_, 2);
    EXPECT_EQ(std::string(others_[0].name, 30), long_name.substr(0, 30));
    EXPECT_EQ(field(others_[1].name, MARL_SCORE_NAME_LEN), "\xe9t\xe9");
    EXPECT_EQ(field(others_[1].date, MARL_SCORE_DATE_LEN), "\xff");

    // The line form reads unterminated fields up to their bounds only.
    gchar *line = score_line(table_[1].name, 5, table_[1].date, "0909070305");
    EXPECT_EQ(line, long_name.substr(0, 30) + "\t5\t" + long_date.substr(0, 60) + "\t0909070305\n");
    g_free(line);
}

TEST_F(ScoresTest, TableIsSortedAndHoldsTheTenBest)
{
    std::string content;
    const gint scores[] = {30, 10, 70, 20, 5, 90, 40, 60, 80, 50, 1, 100};
    for (gint s : scores)
        content += "P" + std::to_string(s) + "\t" + std::to_string(s) + "\tdate\n";
    content += "Other\t500\tdate\t1009070305\n";
    write_file(content);
    ASSERT_TRUE(read());
    const gint best[] = {100, 90, 80, 70, 60, 50, 40, 30, 20, 10};
    for (int i = 0; i < MARL_SCORE_SLOTS; i++) {
        EXPECT_EQ(table_[i].score, best[i]) << i;
        EXPECT_EQ(name_of(table_[i]), "P" + std::to_string(best[i]));
    }
    EXPECT_EQ(count_, 1);

    // Another rules set in force reads the other entries as its table, and
    // keeps the ten best of the twelve classic ones, in the file's order.
    rules_set(10, 9, 7, 3, 5);
    ASSERT_TRUE(read());
    EXPECT_EQ(name_of(table_[0]), "Other");
    EXPECT_EQ(table_[1].score, 0);
    ASSERT_EQ(count_, 10);
    const gint kept[] = {30, 10, 70, 20, 90, 40, 60, 80, 50, 100};
    for (int i = 0; i < count_; i++) {
        EXPECT_EQ(others_[i].score, kept[i]) << i;
        EXPECT_STREQ(others_[i].rules, "0909070305");
    }
}

TEST_F(ScoresTest, OtherRulesSetsKeepTheirTenBestEach)
{
    // Eleven entries of one set with a tie at the bottom, between entries of
    // another: the later of the two equal lowest drops out.
    std::string content;
    for (int i = 0; i < 11; i++) {
        const int score = i < 9 ? 100 - i : 5;
        content += "A" + std::to_string(i) + "\t" + std::to_string(score) + "\td\t1009070305\n";
        content += "B" + std::to_string(i) + "\t1\td\t0910070305\n";
    }
    write_file(content);
    ASSERT_TRUE(read());
    int a = 0, b = 0;
    for (int i = 0; i < count_; i++) {
        const std::string name = field(others_[i].name, MARL_SCORE_NAME_LEN);
        EXPECT_NE(name, "A10");
        (name[0] == 'A' ? a : b)++;
    }
    EXPECT_EQ(a, 10);
    EXPECT_EQ(b, 10); // B10 is the eleventh with an equal score
    EXPECT_EQ(field(others_[0].name, MARL_SCORE_NAME_LEN), "A0");
    EXPECT_EQ(field(others_[1].name, MARL_SCORE_NAME_LEN), "B0");
}

TEST_F(ScoresTest, OverLongLinesAreReadInPieces)
{
    // The first 1,023 bytes are one piece (skipped: one field), the rest of
    // the line another, read as an entry of its own.
    write_file(std::string(1023, 'x') + "Ann\t5\tdate\n" + std::string(1022, 'y') + "Bob\t6\tdate\n");
    ASSERT_TRUE(read());
    EXPECT_EQ(name_of(table_[0]), "ob"); // 1,022 bytes and the B make a piece
    EXPECT_EQ(table_[0].score, 6);
    EXPECT_EQ(name_of(table_[1]), "Ann");
    EXPECT_EQ(table_[1].score, 5);
    EXPECT_EQ(table_[2].score, 0);
}

TEST_F(ScoresTest, EqualScoresKeepTheFileOrder)
{
    write_file("New\t50\td\nOld\t50\td\nLow\t10\td\n");
    ASSERT_TRUE(read());
    EXPECT_EQ(name_of(table_[0]), "New");
    EXPECT_EQ(name_of(table_[1]), "Old");
}

TEST_F(ScoresTest, MissingAndEmptyFiles)
{
    memset(table_, 'x', sizeof table_);
    count_ = -1;
    EXPECT_FALSE(read_score_from((path_ + ".missing").c_str(), table_, &others_, &count_));
    for (const MarlScore &s : table_) {
        EXPECT_EQ(s.score, 0);
        EXPECT_EQ(s.name[0], '\0');
    }
    EXPECT_EQ(count_, 0);
    EXPECT_EQ(others_, nullptr);
    write_file("");
    memset(table_, 'x', sizeof table_);
    ASSERT_TRUE(read());
    EXPECT_EQ(table_[0].score, 0);
    EXPECT_EQ(count_, 0);
    EXPECT_EQ(others_, nullptr);
    free_other_scores(NULL, 0);
}

MarlScore entry(const char *name, gint score)
{
    MarlScore s = {};
    memcpy(s.name, name, MIN(strlen(name), sizeof s.name));
    memcpy(s.date, "today", 5);
    s.score = score;
    return s;
}

TEST(InsertScoreTest, RanksAndLimits)
{
    MarlScore table[MARL_SCORE_SLOTS] = {};
    table[0] = entry("A", 50);
    table[1] = entry("B", 30);

    EXPECT_EQ(insert_score(table, entry("Zero", 0)), -1);
    EXPECT_EQ(insert_score(table, entry("Neg", -3)), -1);
    EXPECT_EQ(insert_score(table, entry("Tie", 30)), 1); // above the older equal score
    EXPECT_STREQ(table[2].name, "B");
    EXPECT_EQ(insert_score(table, entry("Top", 99)), 0);
    EXPECT_STREQ(table[1].name, "A");
    EXPECT_EQ(insert_score(table, entry("Last", 1)), 4);

    for (int i = 0; i < MARL_SCORE_SLOTS; i++)
        table[i] = entry(("E" + std::to_string(i)).c_str(), 100 - 10 * i); // 100 .. 10
    MarlScore before[MARL_SCORE_SLOTS];
    memcpy(before, table, sizeof table);
    EXPECT_EQ(insert_score(table, entry("Low", 9)), -1);
    EXPECT_EQ(memcmp(before, table, sizeof table), 0);
    // Equal to the tenth: enters, and the old tenth drops out.
    EXPECT_EQ(insert_score(table, entry("Ten", 10)), 9);
    EXPECT_STREQ(table[9].name, "Ten");
    EXPECT_EQ(insert_score(table, entry("Mid", 55)), 5);
    EXPECT_STREQ(table[9].name, "E8");
}

TEST(CompareScoresTest, HigherFirst)
{
    const MarlScore hi = entry("h", 10), lo = entry("l", -5), min = entry("m", G_MININT),
                    max = entry("x", G_MAXINT);
    EXPECT_LT(compare_scores(&hi, &lo), 0);
    EXPECT_GT(compare_scores(&lo, &hi), 0);
    EXPECT_EQ(compare_scores(&hi, &hi), 0);
    EXPECT_LT(compare_scores(&max, &min), 0); // no overflow at the extremes
    EXPECT_GT(compare_scores(&min, &max), 0);
}

TEST(ScoreCopyUtf8Test, CutsAtCharacterBoundaries)
{
    struct Case { const char *src; gsize size; const char *want; };
    const Case cases[] = {
        {"abc", 5, "abc"},
        {"abcdef", 4, "abcd"},
        {"ab\xc3\xa9", 3, "ab"},            // é would straddle the bound
        {"\xe5\x90\x8d\xe5\x90\x8d", 5, "\xe5\x90\x8d"},
        {"ab\xffz", 5, "ab"},               // stops before a byte that is not UTF-8
    };
    for (const Case &c : cases) {
        gchar buf[8];
        memset(buf, 'x', sizeof buf);
        score_copy_utf8(buf, c.size, c.src);
        EXPECT_EQ(std::string(buf, strnlen(buf, c.size)), c.want) << c.src;
    }
}

TEST_F(ScoresTest, NoLockDelaysReading)
{
    // Generous: a reader that waited for a lock would take seconds.
    write_file("Ann\t10\tdate\n");
    for (short type : {F_RDLCK, F_WRLCK}) {
        for (const std::string &locked : {path_, path_ + ".lock"}) {
            SCOPED_TRACE(locked);
            ASSERT_TRUE(::write_file(path_ + ".lock", ""));
            LockHolder lock(locked, -1, type);
            const gint64 start = g_get_monotonic_time();
            ASSERT_TRUE(read());
            EXPECT_LT(g_get_monotonic_time() - start, G_USEC_PER_SEC);
            EXPECT_EQ(name_of(table_[0]), "Ann");
        }
    }
}

// A flood of rewrites as the reader sees it: before each of its reads the
// file gets the next content of a sequence (the last one over and over, or
// the sequence again when it cycles), after a pause, so that each read
// finds the file just changed.
struct Flood {
    std::string path;
    std::vector<std::string> contents;
    bool cycles;
    gulong pause_usec;
    int reads = 0;
};

void flood_before_read(int attempt, gpointer data)
{
    Flood *f = static_cast<Flood *>(data);
    f->reads = attempt + 1;
    g_usleep(f->pause_usec);
    const gsize n = f->contents.size();
    const std::string &content = f->contents[f->cycles ? gsize(attempt) % n : MIN(gsize(attempt), n - 1)];
    // In place, as the writer rewrites the file.
    const int fd = open(f->path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, content.data(), content.size()), ssize_t(content.size()));
    close(fd);
}

TEST_F(ScoresTest, UnderAFloodOfRewritesOnlyAProvenReadIsTaken)
{
    // A read counts only when the next read is the same. Reads A, B, A, ...
    // never prove one: the file is unreadable, not a guess at one of them.
    // The reader makes its attempts even when its second is over.
    const std::string a = "A\t10\tdate\n", b = "B\t20\tdate\n";
    struct Case {
        const char *what;
        std::vector<std::string> contents;
        bool cycles;
        gulong pause_usec;
        const char *read; // the name read, or NULL: unreadable
    };
    const Case cases[] = {
        {"A, B, A, B and so on", {a, b}, true, 0, NULL},
        {"A, B, B", {a, b, b}, false, 0, "B"},
        {"A, B, A, B, B, each read 300 ms apart", {a, b, a, b, b}, false, 300 * 1000, "B"},
        {"A, B, A, B and so on, each read 300 ms apart", {a, b}, true, 300 * 1000, NULL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Flood f{path_, c.contents, c.cycles, c.pause_usec};
        write_file(a);
        g_usleep(100 * 1000); // an old change: were it not for the flood, a read would count at once
        scores_set_read_hook(flood_before_read, &f);
        const gint64 start = g_get_monotonic_time();
        const gboolean got = read();
        const gint64 took = g_get_monotonic_time() - start;
        scores_set_read_hook(NULL, NULL);
        EXPECT_EQ(got, c.read != NULL);
        EXPECT_EQ(name_of(table_[0]), c.read ? c.read : "");
        if (!c.read) {
            EXPECT_GE(f.reads, 5);
            EXPECT_GE(took, G_USEC_PER_SEC) << "gave up before its second was over";
        }
    }
}

TEST_F(ScoresTest, WhatARewriteCutShortLeavesReadsAsOneEntryEach)
{
    // A rewrite cut short leaves its copies after an empty line or a hidden
    // one (NUL bytes): they are one entry each, so the tenth slot holds the
    // tenth entry, not a copy of a better one. Without such a line between
    // them, entries alike are two results (two games filed them).
    std::string content, again;
    for (int i = 1; i <= 10; i++) {
        const std::string line = "P" + std::to_string(i) + "\t" + std::to_string(i * 100) + "\tdate\n";
        content += line;
        if (i > 3)
            again += line;
    }
    const std::string other = "Other\t5\td\t1009070305\n";
    for (const std::string &between : {"\n"s, std::string(7, '\0') + "\n"}) {
        SCOPED_TRACE(testing::PrintToString(between));
        write_file(content + other + between + again + other);
        ASSERT_TRUE(read());
        for (int i = 0; i < MARL_SCORE_SLOTS; i++)
            EXPECT_EQ(table_[i].score, (10 - i) * 100) << i;
        EXPECT_EQ(count_, 1);
    }
    write_file("P1\t100\tdate\n" + other + "P1\t100\tdate\n" + other + "P0\t50\tdate\n");
    ASSERT_TRUE(read());
    EXPECT_EQ(name_of(table_[0]) + name_of(table_[1]) + name_of(table_[2]), "P1P1P0");
    EXPECT_EQ(count_, 2);

    // A line feed appended to the last line and lost to a power cut, while
    // the new size was kept, leaves one NUL: the line is read. Any other
    // NUL hides its line.
    struct Case {
        std::string tail;
        bool read;
    };
    const Case cases[] = {
        {"Last\t50\tdate\0"s, true},
        {"Last\t50\tdate\0\0"s, false},
        {"Last\t50\td\0te"s, false},
        {"Last\t50\tdate\0\n"s, false},
        {"\0"s, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.tail));
        write_file("First\t60\tdate\n" + c.tail);
        ASSERT_TRUE(read());
        EXPECT_EQ(name_of(table_[0]), "First");
        EXPECT_EQ(name_of(table_[1]), c.read ? "Last" : "");
    }
}

} // namespace
