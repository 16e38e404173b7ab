// The one reading of a score line, as each of its users takes it: the
// game's reader (with the other rules sets and of the table alone), the
// writer's merge and its check of a record; and every byte of a line looked
// at, wherever it falls in the words the reading scans.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game.h"
#include "resources.h"
#include "scoreline.h"
#include "scores.h"
#include "scorewriter_child.h"
#include "tempdir.h"

namespace {

// The score lines of the entries a read of the file at path gives: the
// table's and, with others, the other rules sets'.
std::vector<std::string> entries_read(const std::string &path, bool with_others)
{
    MarlScore table[MARL_SCORE_SLOTS];
    MarlOtherScore *others = NULL;
    gint count = 0;
    std::vector<std::string> lines;
    if (!read_score_from(path.c_str(), table, with_others ? &others : NULL, &count))
        return {"unread"};
    GStr rules(rules_get_as_str());
    for (const MarlScore &e : table)
        if (e.name[0])
            lines.push_back(GStr(score_line(e.name, e.score, e.date, rules.get())).get());
    for (gint i = 0; i < count; i++)
        lines.push_back(GStr(score_line(others[i].name, others[i].score, others[i].date, others[i].rules)).get());
    free_other_scores(others, count);
    return lines;
}

TEST(ScoreLineTest, EveryUserReadsALineAlike)
{
    rules_set(9, 9, 7, 3, 5);
    TempDir dir("quorb-scoreline-XXXXXX");
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.file("scores");
    struct Case {
        std::string line;   // without its line feed
        const char *entry;  // the line of the entry it holds, NULL: none
        gboolean record;    // a record the writer takes
    };
    const Case cases[] = {
        {"Ann\t120\tdate\t0909070305", "Ann\t120\tdate\t0909070305\n", TRUE},
        // Bytes of UTF-8 from 0x80 up are a field's own.
        {"An\xe2\x80\x94n\t12\td\xc2\x9f\t1009070305", "An\xe2\x80\x94n\t12\td\xc2\x9f\t1009070305\n", TRUE},
        // Scores read as strtol reads them, clamped to 32 bits.
        {"Bo\t 5\tdate\t0909070305", "Bo\t5\tdate\t0909070305\n", FALSE},
        {"Bo\t+5\tdate\t1009070305", "Bo\t5\tdate\t1009070305\n", FALSE},
        {"Bo\t-\tdate\t0909070305", "Bo\t0\tdate\t0909070305\n", FALSE},
        {"Cy\t18446744073709551617\tdate\t0909070305", "Cy\t2147483647\tdate\t0909070305\n", FALSE},
        {"Cy\t-18446744073709551617\tdate\t0909070305", "Cy\t-2147483648\tdate\t0909070305\n", FALSE},
        {"Cy\t-2147483648\tdate\t0909070305", "Cy\t-2147483648\tdate\t0909070305\n", TRUE},
        // A control byte is the writer's blank.
        {"Di\t7\tdate\x7f\t0909070305", "Di\t7\tdate \t0909070305\n", FALSE},
        // Rules of another set that differ in their last digits only.
        {"Ed\t7\tdate\t0909070399", "Ed\t7\tdate\t0909070399\n", TRUE},
        // The older forms, and endings the reader passes over.
        {"Fa\t50\tdate", "Fa\t50\tdate\t0909070305\n", FALSE},
        {"Fa\t50\tdate\t9\t9\t7\t3\t5", "Fa\t50\tdate\t0909070305\n", FALSE},
        {"Fa\t50\tdate\t0909070305\r", "Fa\t50\tdate\t0909070305\n", FALSE},
        {std::string(31, 'n') + "\t1\tdate\t0909070305", "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnn\t1\tdate\t0909070305\n", FALSE},
        // A rules string the reader takes but the writer never writes: an
        // entry to the reader, a line the merge keeps as it stands.
        {"Gu\t7\tdate\t09\f9070305", "Gu\t7\tdate\t09\f9070305\n", FALSE},
        // No entry: a record of the name the reader skips, rules of eleven
        // characters, a fourth field that is neither form.
        {"<none>\t99\tdate\t0909070305", NULL, TRUE},
        {"Ha\t50\tdate\t0909070305x", NULL, FALSE},
        {"Ha\t50\tda\tte\t0909070305", NULL, FALSE},
    };
    for (const Case &c : cases) {
        const std::string line = c.line + "\n";
        SCOPED_TRACE(line);
        const std::string entry = c.entry ? c.entry : "";
        const std::vector<std::string> held = c.entry ? std::vector<std::string>{entry} : std::vector<std::string>{};
        EXPECT_EQ(score_line_check(line.data(), line.size()), c.record);
        GStr read(score_piece_line(line.data(), line.size()));
        EXPECT_EQ(read ? std::string(read.get()) : std::string(), entry);
        ASSERT_TRUE(write_file(path, line));
        EXPECT_EQ(entries_read(path, true), held);
        const bool current = c.entry && entry.ends_with("\t0909070305\n");
        EXPECT_EQ(entries_read(path, false), current ? held : std::vector<std::string>{});
        // The merge writes the entry as the reader reads it, where that is
        // a record, and keeps any other line as it stands.
        const bool written = c.entry && score_line_check(entry.data(), entry.size());
        EXPECT_EQ(score_file_merge(line, ""), written ? entry : line);
    }
}

TEST(ScoreLineTest, EveryByteOfAFieldIsLookedAt)
{
    // A name and a date of every length that puts their bytes in each
    // place of the words the reading takes at once, and in the bytes after
    // the last whole word.
    const guchar refused[] = {0x01, 0x0b, 0x1f, 0x7f};
    const guchar taken[] = {0x20, 0x7e, 0x80, 0x9f, 0xa0, 0xff};
    for (gsize date_len = 20; date_len < 28; date_len++) {
        const std::string name(24, 'n');
        const std::string base = name + "\t1\t" + std::string(date_len, 'd') + "\t0909070305\n";
        const gsize date_at = name.size() + 3;
        for (gsize at = 0; at < date_at + date_len; at++) {
            if (at >= name.size() && at < date_at)
                continue; // the TABs and the score
            SCOPED_TRACE(testing::Message() << "byte " << at << " of " << base.size());
            for (guchar b : refused) {
                std::string line = base;
                line[at] = char(b);
                std::string blanked = base;
                blanked[at] = ' ';
                EXPECT_FALSE(score_line_check(line.data(), line.size())) << int(b);
                GStr read(score_piece_line(line.data(), line.size()));
                EXPECT_STREQ(read.get(), blanked.c_str()) << int(b);
            }
            for (guchar b : taken) {
                std::string line = base;
                line[at] = char(b);
                EXPECT_TRUE(score_line_check(line.data(), line.size())) << int(b);
                GStr read(score_piece_line(line.data(), line.size()));
                EXPECT_STREQ(read.get(), line.c_str()) << int(b);
            }
        }
    }
}

} // namespace
