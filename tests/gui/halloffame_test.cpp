#include <gtest/gtest.h>

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "child_process.h"
#include "game.h"
#include "gui_support.h"
#include "halloffame.h"
#include "mainwin.h"
#include "score_writer_fixture.h"
#include "scores.h"
#include "scorewriter.h"

// The clock the filing reads: time() of the C library's answer, or the
// failure time() reports (-1) while a test has it fail. The game's objects
// are linked into this program, so their calls come here.
namespace {
bool clock_fails = false;
}

extern "C" time_t time(time_t *t) noexcept
{
    time_t now = time_t(-1);
    struct timespec ts;
    if (!clock_fails && clock_gettime(CLOCK_REALTIME, &ts) == 0)
        now = ts.tv_sec;
    if (t)
        *t = now;
    return now;
}

namespace {

class HallOfFameTest : public ScoreWriterFixture {
protected:
    HallOfFameTest()
        : ScoreWriterFixture("Ann\t300\td1\t0909070305\nBo\t200\td2\t0909070305\nOther\t999\td3\t1009070305\n")
    {
    }
    void SetUp() override
    {
        ScoreWriterFixture::SetUp();
        if (HasFatalFailure())
            return;
        scores_set_file(path_.c_str());
        scores_set_kept_file(kept_.c_str());
        halloffame_reset_player_name();
        const gchar *user = g_getenv("USER");
        saved_user_ = user ? user : "";
        g_setenv("USER", "tester", TRUE);
    }
    void TearDown() override
    {
        // The game's main window, if another suite made it, lives on.
        destroy_windows_except({mw_get_window()});
        scores_set_file(NULL);
        scores_set_kept_file(NULL);
        g_setenv("USER", saved_user_.c_str(), TRUE);
        ScoreWriterFixture::TearDown();
    }

    // The file's lines as "name|score", once the writer has rewritten it.
    std::vector<std::string> filed_after_rewrite() { return filed_after_rewrite(original_); }
    // Polls every 2 ms for up to 5 seconds. The argument must be the content from before the
    // result was filed, as a rewrite is recognised by a difference from it. A line "Bo, 200, d2,
    // ..." comes back as "Bo|200". On a timeout the placeholder line makes the caller's comparison
    // fail with a readable message.
    std::vector<std::string> filed_after_rewrite(const std::string &before)
    {
        for (gint64 until = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
             g_get_monotonic_time() < until; g_usleep(2000)) {
            // Every batch here ends with the other rules set's entry, and
            // only a finished rewrite leaves no NUL bytes (a rewrite under
            // way keeps lines hidden behind them); until then the writer is
            // still at work.
            const std::string content = file();
            const std::string last = "Other\t999\td3\t1009070305\n";
            // The size test comes before the subtraction in compare, which would wrap around for
            // content shorter than the last line.
            if (content == before || content.size() < last.size()
                || content.find('\0') != std::string::npos
                || content.compare(content.size() - last.size(), last.size(), last) != 0)
                continue;
            std::vector<std::string> lines;
            gchar **split = g_strsplit(content.c_str(), "\n", -1);
            // The text ends in a newline, so the split yields a final empty string, and the loop
            // stops there.
            for (gchar **l = split; *l && **l; l++) {
                gchar **f = g_strsplit(*l, "\t", -1);
                lines.push_back(std::string(f[0]) + "|" + (f[1] ? f[1] : ""));
                g_strfreev(f);
            }
            g_strfreev(split);
            return lines;
        }
        return {"(not rewritten)"};
    }

    // Pumps events first, so that a window just opened or closed is counted correctly. It returns
    // a value, which rules out ASSERT here; callers check for NULL themselves.
    GtkWidget *only_window(const char *wmclass)
    {
        pump_events();
        std::vector<GtkWindow *> found = find_windows(wmclass);
        EXPECT_EQ(found.size(), 1u) << wmclass;
        return found.empty() ? NULL : GTK_WIDGET(found[0]);
    }

    GtkEntry *name_entry(GtkWidget *dialog) { return GTK_ENTRY(find_child(dialog, GTK_TYPE_ENTRY)); }

    // Opens the name dialog for score and confirms it with name.
    void file_result(gint score, const char *name)
    {
        // The score has to be set before the dialog opens, since the dialog takes its result at
        // that moment.
        game_set_score(score);
        input_name_dialog();
        GtkWidget *dialog = only_window("quorb_Inputname");
        ASSERT_NE(dialog, nullptr);
        gtk_entry_set_text(name_entry(dialog), name);
        // Activating the entry stands in for pressing Return in it.
        gtk_widget_activate(GTK_WIDGET(name_entry(dialog)));
        pump_events();
        EXPECT_TRUE(find_windows("quorb_Inputname").empty());
    }

    std::string saved_user_;
    const std::string kept_ = dir_.file("unfiled-scores");
};

const std::string kept_text
    = "Unable to save score.\nIt is kept and will be tried again with your next result and when the game starts.\n";

TEST_F(HallOfFameTest, ListsTheRulesInForce)
{
    show_hall_of_fame(0, NULL);
    GtkWidget *window = only_window("quorb-scores");
    ASSERT_NE(window, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "Hall of Fame");
    EXPECT_STREQ(GTK_WINDOW(window)->wmclass_class, "quorb");
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(window)));
    EXPECT_FALSE(gtk_window_get_resizable(GTK_WINDOW(window)));
    GtkTreeView *view = GTK_TREE_VIEW(find_child(window, GTK_TYPE_TREE_VIEW));
    // Other has the highest score, 999, so it would head the list if entries of the other rules
    // got through.
    EXPECT_EQ(rows_of(view), (std::vector<Row>{{"Ann", "300", "d1"}, {"Bo", "200", "d2"}}));
    const char *titles[] = {"Name", "Score", "Date"};
    for (int i = 0; i < 3; i++)
        EXPECT_STREQ(gtk_tree_view_column_get_title(gtk_tree_view_get_column(view, i)), titles[i]);
    EXPECT_EQ(gtk_tree_selection_get_mode(gtk_tree_view_get_selection(view)), GTK_SELECTION_BROWSE);
    EXPECT_TRUE(gtk_tree_view_get_rules_hint(view));

    // Close destroys the window.
    gtk_button_clicked(GTK_BUTTON(find_child(window, GTK_TYPE_BUTTON)));
    pump_events();
    EXPECT_TRUE(find_windows("quorb-scores").empty());
}

TEST_F(HallOfFameTest, NoScoresAndNoFile)
{
    // No result of these rules, one, and a full table.
    std::string ten;
    std::vector<Row> ten_rows;
    // Builds P10 with 100 points down to P1 with 10, already in descending order, so the file's
    // order is also the expected row order.
    for (int i = 10; i >= 1; i--) {
        ten += "P" + std::to_string(i) + "\t" + std::to_string(i * 10) + "\td\t0909070305\n";
        ten_rows.push_back({"P" + std::to_string(i), std::to_string(i * 10), "d"});
    }
    struct Case { const char *what; std::string file; std::vector<Row> rows; };
    const Case cases[] = {
        {"none", "Other\t999\td3\t1009070305\n", {{"No scores", "", ""}}},
        {"one", "Other\t999\td3\t1009070305\nSolo\t5\td4\t0909070305\n", {{"Solo", "5", "d4"}}},
        {"ten", ten, ten_rows},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        set_file(c.file);
        show_hall_of_fame(0, NULL);
        GtkWidget *window = only_window("quorb-scores");
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(rows_of(GTK_TREE_VIEW(find_child(window, GTK_TYPE_TREE_VIEW))), c.rows);
        // Closed in each round, because only_window expects exactly one such window in the next.
        gtk_widget_destroy(window);
    }

    unlink(path_.c_str());
    // Must exist before the call below: if the message box runs its own loop, nothing after the
    // call could answer it.
    DialogCloser closer;
    menu_hall_of_fame(NULL, NULL);
    pump_events();
    EXPECT_EQ(closer.texts(), (std::vector<std::string>{"Unable to read score.\n"}));
    EXPECT_TRUE(find_windows("quorb-scores").empty());
}

// Files 200 points, a tie with Bo, and confirms with the dialog's button, where other tests
// activate the entry.
TEST_F(HallOfFameTest, FilingHighlightsTheNewEntryAndBlanksControlCharacters)
{
    game_set_score(200);
    input_name_dialog();
    GtkWidget *dialog = only_window("quorb_Inputname");
    ASSERT_NE(dialog, nullptr);
    EXPECT_STREQ(GTK_WINDOW(dialog)->wmclass_class, "quorb");
    GtkEntry *entry = name_entry(dialog);
    EXPECT_STREQ(gtk_entry_get_text(entry), "tester");
    EXPECT_EQ(gtk_entry_get_max_length(entry), 14);
    game_set_score(0); // the next game has begun; the dialog keeps its result

    // Tab and newline separate fields and lines in the score file. Kept as typed, they would break
    // this entry apart; each is expected to become a space.
    gtk_entry_set_text(entry, "Zed\tT\nb");
    GtkWidget *ok = find_child(GTK_DIALOG(dialog)->action_area, GTK_TYPE_BUTTON);
    gtk_button_clicked(GTK_BUTTON(ok));
    pump_events();
    EXPECT_TRUE(find_windows("quorb_Inputname").empty());

    GtkWidget *window = only_window("quorb-scores");
    ASSERT_NE(window, nullptr);
    GtkTreeView *view = GTK_TREE_VIEW(find_child(window, GTK_TYPE_TREE_VIEW));
    std::vector<Row> rows = rows_of(view);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1][0], "Zed T b"); // equal to Bo's score, listed above it
    EXPECT_EQ(selected_row(view), 1);
    EXPECT_EQ(filed_after_rewrite(), (std::vector<std::string>{"Ann|300", "Zed T b|200", "Bo|200", "Other|999"}));
}

// The name dialog goes whole once it is confirmed: nothing keeps its entry
// (and the result it carries) alive, which a leak checker would not see,
// since GTK keeps its widgets reachable.
TEST_F(HallOfFameTest, AConfirmedNameDialogLeavesNothingBehind)
{
    game_set_score(50);
    input_name_dialog();
    GtkWidget *dialog = only_window("quorb_Inputname");
    ASSERT_NE(dialog, nullptr);
    GtkEntry *entry = name_entry(dialog);
    const FinalizeWatch entry_watch(entry), dialog_watch(dialog);
    gtk_entry_set_text(entry, "Di");
    gtk_widget_activate(GTK_WIDGET(entry));
    pump_events();
    destroy_windows_except({mw_get_window()}); // the hall of fame it opened
    pump_events();
    EXPECT_TRUE(dialog_watch.gone()) << "the dialog is kept";
    EXPECT_TRUE(entry_watch.gone()) << "the name entry is kept";
}

// The second dialog must offer "Anonymous" and not "tester": a remembered name wins over USER,
// even when it was filled in for an empty one.
TEST_F(HallOfFameTest, EmptyNameIsAnonymousAndIsOfferedNext)
{
    file_result(50, "");
    EXPECT_EQ(filed_after_rewrite(), (std::vector<std::string>{"Ann|300", "Bo|200", "Anonymous|50", "Other|999"}));
    input_name_dialog();
    GtkWidget *dialog = only_window("quorb_Inputname");
    ASSERT_NE(dialog, nullptr);
    EXPECT_STREQ(gtk_entry_get_text(name_entry(dialog)), "Anonymous");
}

TEST_F(HallOfFameTest, DefaultNameComesFromUserCutTo15Bytes)
{
    struct Case { const char *user; const char *shown; };
    // The first name is cut to "abcdefghijklmno", and the entry's limit of 14 characters then
    // drops the "o". In the second, byte 15 falls inside the eighth é, so that character goes
    // altogether and seven remain, 14 bytes.
    const Case cases[] = {
        {"abcdefghijklmnopqrstuvwxyz", "abcdefghijklmn"}, // 15 bytes kept, 14 characters shown
        {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", // 8 × é, 16 bytes
         "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"},
    };
    for (const Case &c : cases) {
        // Forgets the name taken in the previous round; otherwise the new USER would not be looked
        // at.
        halloffame_reset_player_name();
        g_setenv("USER", c.user, TRUE);
        input_name_dialog();
        GtkWidget *dialog = only_window("quorb_Inputname");
        ASSERT_NE(dialog, nullptr);
        EXPECT_STREQ(gtk_entry_get_text(name_entry(dialog)), c.shown) << c.user;
        gtk_widget_destroy(dialog);
    }
}

TEST_F(HallOfFameTest, NameDialogAsksForTheName)
{
    game_set_score(100);
    input_name_dialog();
    GtkWidget *dialog = only_window("quorb_Inputname");
    ASSERT_NE(dialog, nullptr);
    std::vector<std::string> labels;
    // The dialog's vbox also holds the action area, so button labels are collected too. The prompt
    // is therefore searched for among them, not compared with the whole list.
    for (GtkWidget *label : find_descendants(GTK_DIALOG(dialog)->vbox, GTK_TYPE_LABEL))
        if (GTK_WIDGET_VISIBLE(label))
            labels.push_back(gtk_label_get_text(GTK_LABEL(label)));
    EXPECT_NE(std::find(labels.begin(), labels.end(), "Enter your name"), labels.end());
    EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(dialog)), GTK_WIDGET(name_entry(dialog)));
}

TEST_F(HallOfFameTest, FirstPlaceOpensTheHallOfFameOnItsRow)
{
    // 400 beats Ann's 300, so the new entry is expected in row 0.
    file_result(400, "Top");
    GtkWidget *window = only_window("quorb-scores");
    ASSERT_NE(window, nullptr);
    GtkTreeView *view = GTK_TREE_VIEW(find_child(window, GTK_TYPE_TREE_VIEW));
    ASSERT_FALSE(rows_of(view).empty());
    EXPECT_EQ(rows_of(view)[0][0], "Top");
    EXPECT_EQ(rows_of(view)[0][1], "400");
    EXPECT_EQ(selected_row(view), 0);
}

// The highlight argument counts from 1, so 1, 7 and 10 must select rows 0, 6 and 9: the first, a
// middle and the last. The table's names differ from the file's, so "N0" in the first row shows
// that the table passed in was used.
TEST_F(HallOfFameTest, HighlightedRowHasTheCursorAndTheTableIsShownNotRead)
{
    // A full table given by the filing: the row that is highlighted is the
    // one Up and Down move from, whatever the file holds.
    MarlScore table[MARL_SCORE_SLOTS] = {};
    for (gint i = 0; i < MARL_SCORE_SLOTS; i++) {
        g_snprintf(table[i].name, sizeof table[i].name, "N%d", i);
        // Scores run downwards from 1000, which keeps the table in ranking order.
        table[i].score = 1000 - i;
        g_snprintf(table[i].date, sizeof table[i].date, "d%d", i);
    }
    for (const gint highlight : {1, 7, 10}) {
        SCOPED_TRACE(highlight);
        show_hall_of_fame(highlight, table);
        GtkWidget *window = only_window("quorb-scores");
        ASSERT_NE(window, nullptr);
        GtkTreeView *view = GTK_TREE_VIEW(find_child(window, GTK_TYPE_TREE_VIEW));
        EXPECT_EQ(rows_of(view).size(), 10u);
        EXPECT_EQ(rows_of(view)[0][0], "N0");
        // The window takes the size of the whole list: no scroll bar, every row seen.
        pump_events(50);
        // The scroll bars are read from the structure, as they are internal children that
        // find_child does not reach.
        GtkScrolledWindow *sw = GTK_SCROLLED_WINDOW(gtk_widget_get_parent(GTK_WIDGET(view)));
        EXPECT_FALSE(GTK_WIDGET_VISIBLE(sw->vscrollbar));
        EXPECT_FALSE(GTK_WIDGET_VISIBLE(sw->hscrollbar));
        GtkRequisition whole;
        gtk_widget_size_request(GTK_WIDGET(view), &whole);
        EXPECT_GE(GTK_WIDGET(view)->allocation.height, whole.height);
        EXPECT_EQ(selected_row(view), highlight - 1);
        // The cursor is separate from the selection, so both are checked. The path is a new copy
        // and has to be freed.
        GtkTreePath *cursor = NULL;
        gtk_tree_view_get_cursor(view, &cursor, NULL);
        ASSERT_NE(cursor, nullptr);
        EXPECT_EQ(gtk_tree_path_get_indices(cursor)[0], highlight - 1);
        gtk_tree_path_free(cursor);
        gtk_widget_destroy(window);
    }
}

TEST_F(HallOfFameTest, AScoreFileGoneAtConfirmationKeepsTheResult)
{
    game_set_score(500);
    input_name_dialog();
    GtkWidget *dialog = only_window("quorb_Inputname");
    ASSERT_NE(dialog, nullptr);
    // The file goes while the player types the name.
    ASSERT_EQ(unlink(path_.c_str()), 0);
    DialogCloser closer;
    gtk_widget_activate(GTK_WIDGET(name_entry(dialog)));
    pump_events(100);
    EXPECT_EQ(closer.texts(), (std::vector<std::string>{kept_text}));
    EXPECT_TRUE(find_windows("quorb_Inputname").empty()) << "the dialog stays open";
    EXPECT_TRUE(find_windows("quorb-scores").empty());
    EXPECT_FALSE(g_file_test(path_.c_str(), G_FILE_TEST_EXISTS)) << "a score file was written";
    EXPECT_EQ(file_contents(kept_).rfind("tester\t500\t", 0), 0u) << file_contents(kept_);
}

TEST_F(HallOfFameTest, AResultThatAnEqualScoreKeptOutIsNotPlaced)
{
    // Nine entries when the game ended; another player files the tenth,
    // of the same score, before this player confirms the name: the older
    // stays, this one is not placed, and no row is shown as if it were.
    std::string nine;
    for (int i = 1; i <= 9; i++)
        nine += "P" + std::to_string(i) + "\t" + std::to_string(100 - i) + "\td\t0909070305\n";
    set_file(nine);
    game_set_score(40);
    input_name_dialog();
    GtkWidget *dialog = only_window("quorb_Inputname");
    ASSERT_NE(dialog, nullptr);
    set_file(nine + "Tenth\t40\td\t0909070305\n");
    DialogCloser closer;
    gtk_widget_activate(GTK_WIDGET(name_entry(dialog)));
    pump_events(100);
    EXPECT_TRUE(closer.texts().empty());
    EXPECT_TRUE(find_windows("quorb-scores").empty()) << "a hall of fame for a result not held";
    EXPECT_EQ(file(), nine + "Tenth\t40\td\t0909070305\n");
    EXPECT_FALSE(g_file_test(kept_.c_str(), G_FILE_TEST_EXISTS));
}

// A result whose date cannot be had is filed as of the date "Unknown", and
// the player is told why.
TEST_F(HallOfFameTest, AResultWithoutTheDateIsFiledAsUnknownWithAMessage)
{
    game_set_score(500);
    input_name_dialog();
    GtkWidget *dialog = only_window("quorb_Inputname");
    ASSERT_NE(dialog, nullptr);
    gtk_entry_set_text(name_entry(dialog), "Cy");
    DialogCloser closer;
    clock_fails = true;
    gtk_widget_activate(GTK_WIDGET(name_entry(dialog)));
    clock_fails = false;
    pump_events(100);
    EXPECT_EQ(closer.texts(), (std::vector<std::string>{"Unable to determine current date.\n"}));
    EXPECT_EQ(filed_after_rewrite(), (std::vector<std::string>{"Cy|500", "Ann|300", "Bo|200", "Other|999"}));
    EXPECT_NE(file().find("Cy\t500\tUnknown\t"), std::string::npos) << file();
}

TEST_F(HallOfFameTest, OpenedFromTheMenuNoRowIsSelected)
{
    menu_hall_of_fame(NULL, NULL);
    GtkWidget *window = only_window("quorb-scores");
    ASSERT_NE(window, nullptr);
    // Lets focus and layout settle first, so that a row selected late, for instance when the list
    // gains focus, would be noticed.
    pump_events(50);
    GtkTreeView *view = GTK_TREE_VIEW(find_child(window, GTK_TYPE_TREE_VIEW));
    EXPECT_EQ(rows_of(view).size(), 2u);
    EXPECT_EQ(selected_row(view), -1);
    // Close has the focus, so that Return closes the window.
    GtkWidget *focus = gtk_window_get_focus(GTK_WINDOW(window));
    ASSERT_NE(focus, nullptr);
    EXPECT_TRUE(GTK_IS_BUTTON(focus));
    EXPECT_EQ(GTK_WINDOW(window)->default_widget, focus);
}

// Each case files a name and then reads what the next dialog offers. At three bytes each, 14
// characters make 42 bytes, of which five characters fit in 15. At two bytes each, seven fit in 14
// bytes and an eighth would need 16.
TEST_F(HallOfFameTest, RememberedNameIsCutTo15BytesOfWholeCharacters)
{
    const std::string han = "\xe5\x90\x8d", e = "\xc3\xa9";
    const auto times = [](const std::string &s, int n) {
        std::string out;
        for (int i = 0; i < n; i++)
            out += s;
        return out;
    };
    struct Case { std::string typed, offered; };
    const Case cases[] = {
        {"abcdefghijklmn", "abcdefghijklmn"}, {times(han, 5), times(han, 5)}, // exactly 15 bytes
        {times(han, 14), times(han, 5)},      {times(e, 14), times(e, 7)},
    };
    gint score = 150;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        file_result(score--, c.typed.c_str());
        // Removes the hall of fame window that the filing opened, so windows do not pile up over
        // the rounds.
        destroy_windows_except({mw_get_window()});
        input_name_dialog();
        GtkWidget *dialog = only_window("quorb_Inputname");
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(gtk_entry_get_text(name_entry(dialog)), c.offered);
        gtk_widget_destroy(dialog);
    }
}

// The file keeps more of a name than the next dialog offers: of 42 bytes typed, 30 are filed,
// which is ten whole characters, against 15 bytes remembered.
TEST_F(HallOfFameTest, LongNameIsFiledWholeCharactersOnly)
{
    std::string name;
    for (int i = 0; i < 14; i++)
        name += "\xe5\x90\x8d"; // three bytes each
    file_result(250, name.c_str());
    EXPECT_EQ(filed_after_rewrite(), (std::vector<std::string>{"Ann|300", name.substr(0, 30) + "|250", "Bo|200", "Other|999"}));
}

TEST_F(HallOfFameTest, EachOpenDialogFilesItsOwnResult)
{
    // A second and third game over while the first name dialog is still open.
    std::vector<GtkEntry *> entries; // in the order the dialogs opened
    for (gint score : {100, 120, 130}) {
        // New dialogs are found by comparing with the windows open before, so the order of GTK's
        // window list does not matter.
        std::vector<GtkWindow *> before = find_windows("quorb_Inputname");
        game_set_score(score);
        input_name_dialog();
        pump_events();
        for (GtkWindow *w : find_windows("quorb_Inputname"))
            if (std::find(before.begin(), before.end(), w) == before.end())
                entries.push_back(name_entry(GTK_WIDGET(w)));
    }
    ASSERT_EQ(entries.size(), 3u);
    // Closing one through the window manager files nothing; the others still work.
    gtk_widget_destroy(gtk_widget_get_toplevel(GTK_WIDGET(entries[0])));
    std::vector<std::string> filed;
    for (int i = 1; i < 3; i++) {
        // Taken afresh in each round, since the second wait must see a change from the file that
        // already contains P1.
        const std::string before = file();
        gtk_entry_set_text(entries[i], ("P" + std::to_string(i)).c_str());
        gtk_widget_activate(GTK_WIDGET(entries[i]));
        pump_events();
        for (GtkWindow *hall : find_windows("quorb-scores"))
            gtk_widget_destroy(GTK_WIDGET(hall));
        filed = filed_after_rewrite(before); // before the next dialog reads the file
    }
    // P1 keeps 120 although the game's score was 130 by the time it was confirmed. The destroyed
    // dialog's 100 is absent.
    EXPECT_EQ(filed, (std::vector<std::string>{"Ann|300", "Bo|200", "P2|130", "P1|120", "Other|999"}));
    EXPECT_TRUE(find_windows("quorb_Inputname").empty());
}

TEST_F(HallOfFameTest, ADeadWriterKeepsTheResult)
{
    ASSERT_TRUE(signal_child(score_writer_pid(), SIGKILL));
    gboolean died = FALSE;
    for (gint64 until = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
         !died && g_get_monotonic_time() < until; g_usleep(2000))
        died = score_writer_died();
    ASSERT_TRUE(died);
    DialogCloser closer;
    file_result(250, "Late");
    EXPECT_EQ(closer.texts(), (std::vector<std::string>{kept_text}));
    // The file does not hold it: no hall of fame; the result is kept.
    EXPECT_TRUE(find_windows("quorb-scores").empty());
    EXPECT_EQ(file(), original_);
    EXPECT_EQ(file_contents(kept_).rfind("Late\t250\t", 0), 0u) << file_contents(kept_);
}

} // namespace
