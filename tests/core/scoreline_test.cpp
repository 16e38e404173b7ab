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
    auto add = [&lines](const gchar *name, gint score, const gchar *date, const gchar *rules) {
        lines.push_back(GStr(score_line(name, score, date, rules)).get());
    };
    GStr current(rules_get_as_str());
    for (const MarlScore &e : table) // free slots sort above negative scores
        if (e.name[0])
            add(e.name, e.score, e.date, current.get());
    for (gint i = 0; i < count; i++)
        add(others[i].name, others[i].score, others[i].date, others[i].rules);
    free_other_scores(others, count);
    return lines;
}

TEST(ScoreLineTest, EveryUserReadsALineAlike)
{
    rules_set(9, 9, 7, 3, 5);
    TempDir dir("quorb-scoreline-XXXXXX");
    ASSERT_TRUE(dir.ok());
    const std::string path = dir.file("scores");
    static const char as_it_stands[] = "the line itself";
    struct Case {
        std::string line;   // without its line feed
        const char *entry;  // the line of the entry it holds, NULL: none
        gboolean record;    // a record the writer takes
    };
    const Case cases[] = {
        // In the written form; bytes of UTF-8 from 0x80 up are a field's own.
        {"Ann\t120\tdate\t0909070305", as_it_stands, TRUE},
        {"An\xe2\x80\x94n\t12\td\xc2\x9f\t1009070305", as_it_stands, TRUE},
        // Scores read as strtol reads them, clamped to 32 bits.
        {"Bo\t 5\tdate\t0909070305", "Bo\t5\tdate\t0909070305\n", FALSE},
        {"Cy\t-2147483648\tdate\t0909070305", as_it_stands, TRUE},
        // Rules of another set that differ in their last digits only.
        {"Ed\t7\tdate\t0909070399", as_it_stands, TRUE},
        {"Bo\t+5\tdate\t1009070305", "Bo\t5\tdate\t1009070305\n", FALSE},
        {"Bo\t-\tdate\t0909070305", "Bo\t0\tdate\t0909070305\n", FALSE},
        // A rules string the reader takes but the writer never writes: an
        // entry to the reader, a line the merge keeps as it stands.
        {"Gu\t7\tdate\t09\f9070305", as_it_stands, FALSE},
        {"Cy\t18446744073709551617\tdate\t0909070305", "Cy\t2147483647\tdate\t0909070305\n", FALSE},
        {"Cy\t-18446744073709551617\tdate\t0909070305", "Cy\t-2147483648\tdate\t0909070305\n", FALSE},
        // A record of the name the reader skips.
        {"<none>\t99\tdate\t0909070305", NULL, TRUE},
        // A control byte becomes the writer's blank; a long name is cut.
        {"Di\t7\tdate\x7f\t0909070305", "Di\t7\tdate \t0909070305\n", FALSE},
        {std::string(31, 'n') + "\t1\tdate\t0909070305", "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnn\t1\tdate\t0909070305\n", FALSE},
        // The older forms, and what the reader passes over: rules of eleven
        // characters, a fourth field that is neither form, a CR.
        {"Fa\t50\tdate", "Fa\t50\tdate\t0909070305\n", FALSE},
        {"Ha\t50\tdate\t0909070305x", NULL, FALSE},
        {"Ha\t50\tda\tte\t0909070305", NULL, FALSE},
        {"Fa\t50\tdate\t9\t9\t7\t3\t5", "Fa\t50\tdate\t0909070305\n", FALSE},
        {"Fa\t50\tdate\t0909070305\r", "Fa\t50\tdate\t0909070305\n", FALSE},
    };
    for (const Case &c : cases) {
        const std::string line = c.line + "\n";
        SCOPED_TRACE(line);
        const std::string entry = c.entry == as_it_stands ? line : c.entry ? c.entry : "";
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
    // place of the words the reading takes at once; the date of a line of
    // three fields, the last one, also in the bytes after the last whole
    // word. A field's byte is blanked, or taken as it is.
    const guchar refused[] = {0x01, 0x0b, 0x1f, 0x7f};
    const guchar taken[] = {0x20, 0x7e, 0x80, 0x9f, 0xa0, 0xff};
    const std::string name(24, 'n');
    const gsize date_at = name.size() + 3;
    for (const bool three_fields : {false, true}) {
        for (gsize date_len = 20; date_len < 28; date_len++) {
            const std::string fields = name + "\t1\t" + std::string(date_len, 'd');
            const std::string line = fields + (three_fields ? "\n" : "\t0909070305\n");
            // Trailing white space is no part of a line: the last byte of
            // a date that ends the line is not changed.
            const gsize fields_end = three_fields ? fields.size() - 1 : fields.size();
            for (gsize at = 0; at < fields_end; at++) {
                if (at >= name.size() && at < date_at)
                    continue; // the TABs and the score
                SCOPED_TRACE(testing::Message() << "byte " << at << " of " << line.size());
                auto check = [&](guchar b, bool kept) {
                    std::string changed = fields;
                    changed[at] = char(b);
                    std::string read = changed + "\t0909070305\n";
                    if (!kept)
                        read[at] = ' ';
                    const std::string text = changed + line.substr(fields.size());
                    EXPECT_EQ(score_line_check(text.data(), text.size()), kept && !three_fields) << int(b);
                    GStr got(score_piece_line(text.data(), text.size()));
                    EXPECT_STREQ(got.get(), read.c_str()) << int(b);
                };
                for (guchar b : refused)
                    check(b, false);
                for (guchar b : taken)
                    check(b, true);
                // A TAB makes a fourth field of what follows it, which
                // holds no rules: no entry.
                if (three_fields) {
                    std::string split = line;
                    split[at] = '\t';
                    EXPECT_EQ(GStr(score_piece_line(split.data(), split.size())).get(), nullptr);
                }
            }
        }
    }
}

} // namespace
