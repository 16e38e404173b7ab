/*
 * Drives the save and load windows of the game through GTK and checks the result in the window, in
 * the save directory and in the running game. A test writes save files under a temporary HOME,
 * opens a window with save_load_window() (TRUE to save, FALSE to load), presses its buttons or
 * activates a row, and then compares. Games are compared as Snapshots, one taken from the live
 * game and the other read from a file or built by hand. HOME and the game's rules and board are
 * process-wide, so the fixture sets them before a test and puts HOME back afterwards. HOME must
 * point at the right place before a window is opened.
 */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "game.h"
#include "gfx.h"
#include "gfx_turn.h"
#include "gui_support.h"
#include "mainwin.h"
#include "play_support.h"
#include "save_text.h"
#include "savedialog.h"
#include "savegame.h"
#include "tempdir.h"
#include "theme.h"

namespace {

// What the game in progress is: rules string, score, board, next colours.
struct Snapshot {
    // Five two-digit numbers: width, height, colours, next balls and line length. "0504030203" is
    // a 5 x 4 board with 3 colours, 2 next balls and lines of 3.
    std::string rules;
    gint score;
    // The board has one entry for each cell, width * height in all, with 0 for an empty cell and
    // otherwise the ball's colour.
    std::vector<gint> board, next;
    bool operator==(const Snapshot &) const = default;
};

// Reads the live game through its getters. Tests call it before a press and again afterwards to
// prove that the game did not change, or compare it with read_save() to prove what was written.
Snapshot current_game()
{
    Snapshot s;
    gchar *r = rules_get_as_str();
    // The string is copied into the snapshot, so the one handed out by rules_get_as_str() can be
    // freed at once.
    s.rules = r;
    g_free(r);
    s.score = game_get_score();
    for (gint i = 0; i < rules_get_width() * rules_get_height(); i++)
        s.board.push_back(board_get_at_node(i));
    for (gint i = 0; i < rules_get_next(); i++)
        s.next.push_back(next_get(i));
    return s;
}

// Reads a save file back with the program's own reader. A file that does not read gives a snapshot
// with empty rules, which differs from that of any real game, so the comparison in the test fails.
Snapshot read_save(const std::string &path)
{
    Snapshot s;
    gchar *rules;
    gint *board, *next;
    if (!saved_game_read(path.c_str(), &rules, &s.score, &board, &next))
        return s;
    s.rules = rules;
    gint w, h, c, n, d;
    // The arrays come without a length, so their sizes are taken from the rules: "0909070305"
    // gives 9 * 9 = 81 cells and 3 next balls.
    rules_get_from_str(rules, &w, &h, &c, &n, &d);
    s.board.assign(board, board + w * h);
    s.next.assign(next, next + n);
    g_free(rules);
    g_free(board);
    g_free(next);
    return s;
}

// Gives each test a classic game and an empty HOME of its own. The save directory does not exist
// until put() or the program makes it.
class SaveDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        play_environment();
        // reinit_board() is handed the previous number of next balls, so it has to be read before
        // rules_set() replaces it.
        const gint old = rules_get_next();
        rules_set(9, 9, 7, 3, 5);
        reinit_board(NULL, NULL, 0, old);
        ASSERT_TRUE(tmp_.ok());
        g_setenv("HOME", home_.c_str(), TRUE);
    }
    void TearDown() override
    {
        leave_play_environment();
        // The unmount comes before the members are destroyed, while the temporary directory still
        // exists. MNT_DETACH takes the file system out of the tree even if something in it is
        // still open.
        if (mounted_)
            umount2(home_.c_str(), MNT_DETACH);
        // ReadOnlyDirectory may have taken the write permission away, and without it the files
        // inside cannot be removed. The call fails harmlessly if the test made no save directory.
        g_chmod(saves_.c_str(), 0700);
        g_setenv("HOME", play_dir().c_str(), TRUE);
    }

    // A save named name in the save directory.
    void put(const std::string &name, const std::string &text)
    {
        // From the second save on this fails because the directory exists, which is fine; a real
        // failure shows in write_file() on the next line.
        g_mkdir(saves_.c_str(), 0700);
        ASSERT_TRUE(write_file(saves_ + "/" + name, text));
    }

    // The one open window of this class, or NULL.
    GtkWidget *window(const char *wmclass)
    {
        // Pending events are handled first, so that a window just opened or closed is seen in its
        // final state. Two windows of the class give NULL just as none does, so a result other
        // than NULL proves that exactly one is open.
        pump_events();
        std::vector<GtkWindow *> found = find_windows(wmclass);
        return found.size() == 1 ? GTK_WIDGET(found[0]) : NULL;
    }
    GtkTreeView *view_of(GtkWidget *w) { return GTK_TREE_VIEW(find_child(w, GTK_TYPE_TREE_VIEW)); }
    void press(GtkWidget *w, const char *label)
    {
        // The assertion below leaves press() only, not the calling test, which goes on with the
        // failure recorded.
        GtkWidget *b = find_button(w, label);
        ASSERT_NE(b, nullptr) << label;
        gtk_button_clicked(GTK_BUTTON(b));
        pump_events();
    }
    void select(GtkTreeView *view, int row)
    {
        // Rows count from 0 in the order shown, and -1 ends the list of indices. In the save
        // window row 0 is "Empty" and the first save is row 1; in the load window the first save
        // is row 0.
        GtkTreePath *path = gtk_tree_path_new_from_indices(row, -1);
        gtk_tree_view_set_cursor(view, path, NULL, FALSE);
        gtk_tree_path_free(path);
    }

    // Members are initialised in the order of their declaration: home_ needs tmp_ and saves_ needs
    // home_, so these three lines must keep their order.
    TempDir tmp_{"quorb-savedlg-XXXXXX"};
    const std::string home_ = tmp_.path();
    const std::string saves_ = home_ + "/.quorb";
    // Set once a file system has been mounted on home_, and read by TearDown() to decide whether
    // to unmount it.
    bool mounted_ = false;
};

// 9 x 9 cells, 7 colours, 3 next balls, lines of 5: the same rules SetUp() gives the game. A save
// with them needs 81 + 3 = 84 values, hence the vectors of 84 below.
const std::string kClassic = "0909070305";

TEST_F(SaveDialogTest, SaveWindowOpensOnEmptyAndSavingAddsAFile)
{
    // The newer save is written first, so the expected order cannot come from the order in which
    // the files were made.
    put("2021-03-04-050607.sav", save_text(kClassic, "0000000020", std::vector<gint>(84, 1)));
    put("2020-11-12-131415.sav", save_text(kClassic, "0000000010", std::vector<gint>(84, 2)));
    save_load_window(TRUE);
    GtkWidget *w = window("quorb_Save");
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(w)), "Save game");
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(w)));
    GtkTreeView *view = view_of(w);
    const std::string old_path = saves_ + "/2020-11-12-131415.sav", new_path = saves_ + "/2021-03-04-050607.sav";
    // Oldest first, the "Empty" row before them and selected.
    EXPECT_EQ(rows_of(view), (std::vector<Row>{{"Empty", "(null)", "(null)"},
                                               {"12.11.2020 13:14:15", old_path, "10"},
                                               {"04.03.2021 05:06:07", new_path, "20"}}));
    EXPECT_EQ(selected_row(view), 0);
    // "Empty" stands for a new save and has no file, so there is no path to return while it is
    // selected.
    EXPECT_EQ(savedialog_get_selected_path(), nullptr);
    // The comparison itself puts "Empty" first, whichever row it is given
    // first: the list sorts with it, in either order.
    GtkTreeModel *model = gtk_tree_view_get_model(view);
    GtkTreeIter empty, save;
    ASSERT_TRUE(gtk_tree_model_iter_nth_child(model, &empty, NULL, 0));
    ASSERT_TRUE(gtk_tree_model_iter_nth_child(model, &save, NULL, 1));
    EXPECT_LT(compare_save_dates(model, &empty, &save, NULL), 0);
    EXPECT_GT(compare_save_dates(model, &save, &empty, NULL), 0);

    // Each click on the header reverses the dates; "Empty" stays first.
    gtk_tree_view_column_clicked(gtk_tree_view_get_column(view, 0));
    std::vector<Row> rows = rows_of(view);
    // The rows are indexed below, so a wrong count has to end the test here.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][0], "Empty");
    EXPECT_EQ(rows[1][1], new_path);
    EXPECT_EQ(rows[2][1], old_path);
    gtk_tree_view_column_clicked(gtk_tree_view_get_column(view, 0));
    EXPECT_EQ(rows_of(view)[0][0], "Empty");
    EXPECT_EQ(rows_of(view)[1][1], old_path);

    // Taken before the press, so that the file is compared with the game as it stood when saving
    // began.
    const Snapshot game = current_game();
    press(w, "Save game");
    EXPECT_EQ(window("quorb_Save"), nullptr);
    std::vector<std::string> names = dir_entries(saves_);
    // The new save is looked for in the last place, so its name has to sort after that of the 2021
    // save.
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "2020-11-12-131415.sav");
    EXPECT_EQ(names[1], "2021-03-04-050607.sav");
    EXPECT_EQ(read_save(saves_ + "/" + names[2]), game);
}

TEST_F(SaveDialogTest, SavingOverASelectedSaveReplacesIt)
{
    put("2020-11-12-131415.sav", save_text(kClassic, "0000000010", std::vector<gint>(84, 2)));
    save_load_window(TRUE);
    GtkWidget *w = window("quorb_Save");
    ASSERT_NE(w, nullptr);
    // Row 1 is the save, as row 0 is "Empty".
    select(view_of(w), 1);
    EXPECT_STREQ(savedialog_get_selected_path(), (saves_ + "/2020-11-12-131415.sav").c_str());
    const Snapshot game = current_game();
    press(w, "Save game");
    EXPECT_EQ(window("quorb_Save"), nullptr);
    std::vector<std::string> names = dir_entries(saves_);
    ASSERT_EQ(names.size(), 1u);
    // Replacing does not write into the old file: the game goes to a file with a new name and the
    // old one is gone, so the directory still holds one entry.
    EXPECT_NE(names[0], "2020-11-12-131415.sav");
    EXPECT_EQ(read_save(saves_ + "/" + names[0]), game);
}

TEST_F(SaveDialogTest, LoadingSwitchesToTheSavedRules)
{
    // The older save: a 5 x 4 board of 3 colours, 2 next balls, lines of 3.
    std::vector<gint> small_board = {1, 0, 2, 0, 3, 0, 0, 0, 0, 0, 3, 3, 0, 1, 0, 0, 0, 0, 0, 2};
    Snapshot saved{"0504030203", 55, small_board, {3, 1}};
    // A save holds the cells and then the next balls in one run, here 5 * 4 + 2 = 22 values.
    std::vector<gint> values = small_board;
    values.insert(values.end(), {3, 1});
    put("2019-01-02-030405.sav", save_text(saved.rules, "0000000055", values));
    // This second save is newer and has other rules, so loading the wrong row would show in the
    // board size and the score.
    put("2020-01-02-030405.sav", save_text(kClassic, "0000000010", std::vector<gint>(84, 2)));

    save_load_window(FALSE);
    GtkWidget *w = window("quorb_Load");
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(w)), "Load game");
    // The load window has no "Empty" row, so the oldest save is row 0 and is selected from the
    // start.
    EXPECT_EQ(selected_row(view_of(w)), 0);
    EXPECT_STREQ(savedialog_get_selected_path(), (saves_ + "/2019-01-02-030405.sav").c_str());
    press(w, "Load game");
    EXPECT_EQ(window("quorb_Load"), nullptr);

    EXPECT_EQ(current_game(), saved);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(mw_get_user_score_label())), "Your score: 55");
    // The new rules must also reach the widgets: the drawing area asks for 5 x 4 cells of the
    // theme's size, and there are 2 next images instead of 3.
    GtkRequisition req;
    gtk_widget_size_request(mw_get_da(), &req);
    EXPECT_EQ(req.width, 5 * theme_get_width());
    EXPECT_EQ(req.height, 4 * theme_get_height());
    EXPECT_EQ(gfx_get_next_image_count(), 2);
    // The selection does not outlive the window: once it has closed, no path is left behind.
    EXPECT_EQ(savedialog_get_selected_path(), nullptr);
}

TEST_F(SaveDialogTest, GameWithMoreColoursThanTheThemeIsRefused)
{
    // The fixture theme has 9 balls.
    put("2020-01-02-030405.sav", save_text("0909120305", "0000000010", std::vector<gint>(84, 12)));
    // The save is well formed and is listed; the refusal comes only when it is loaded, and it must
    // come before anything in the running game changes.
    const Snapshot before = current_game();
    DialogCloser closer;
    save_load_window(FALSE);
    GtkWidget *w = window("quorb_Load");
    ASSERT_NE(w, nullptr);
    press(w, "Load game");
    EXPECT_EQ(window("quorb_Load"), w) << "the window closed";
    EXPECT_EQ(current_game(), before);
    // The row stays selected, and the next attempt takes it again.
    press(w, "Load game");
    // The numbers are the 9 balls of the theme and the 12 colours of the rules "0909120305". Two
    // presses must give the same message twice.
    const std::string refused = "Not enough balls(9) in current theme.\nWe need 12 balls.\n"
                                "Load another theme and try again.";
    EXPECT_EQ(closer.texts(), (std::vector<std::string>{refused, refused}));
}

// A save that no longer reads as a game when it is loaded (rewritten since
// the list was read: a cell short, lines of no balls) is named in a message
// and leaves the game as it was.
TEST_F(SaveDialogTest, ASaveThatNoLongerReadsIsNamedAndLeavesTheGame)
{
    // The first text has 83 values where the rules call for 84; the second has all 84, but its
    // rules end in 00.
    const std::string broken[] = {save_text(kClassic, "0000000010", std::vector<gint>(83, 2)),
                                  save_text("0909070300", "0000000010", std::vector<gint>(84, 2))};
    for (const std::string &text : broken) {
        SCOPED_TRACE(text);
        // The file must be valid while the window opens, or it would not be listed. It is
        // rewritten below, with the window already open.
        put("2020-01-02-030405.sav", save_text(kClassic, "0000000010", std::vector<gint>(84, 2)));
        const Snapshot before = current_game();
        // A new closer for each round, so that texts() holds the message of this round alone.
        DialogCloser closer;
        save_load_window(FALSE);
        GtkWidget *w = window("quorb_Load");
        ASSERT_NE(w, nullptr);
        put("2020-01-02-030405.sav", text);
        press(w, "Load game");
        EXPECT_EQ(window("quorb_Load"), w) << "the window closed";
        EXPECT_EQ(current_game(), before);
        EXPECT_EQ(closer.texts(),
                  (std::vector<std::string>{"Cannot load game from:\n" + saves_ + "/2020-01-02-030405.sav\n"}));
        // A failed load leaves its window open. It is closed here because the next round expects
        // to find exactly one.
        destroy_windows_except({mw_get_window()});
    }
}

TEST_F(SaveDialogTest, DeleteMovesTheSelectionAndLeavesEmptyAlone)
{
    const std::string text = save_text(kClassic, "0000000010", std::vector<gint>(84, 2));
    put("2020-01-01-000000.sav", text);
    put("2020-01-02-000000.sav", text);
    put("2020-01-03-000000.sav", text);
    DialogCloser closer;

    save_load_window(FALSE);
    GtkWidget *w = window("quorb_Load");
    ASSERT_NE(w, nullptr);
    GtkTreeView *view = view_of(w);
    // The middle one of three, so that there is a row on either side to which the selection could
    // move.
    select(view, 1);
    press(w, "Delete game");
    // The next row takes the place of the deleted one.
    EXPECT_EQ(rows_of(view).size(), 2u);
    // Rows 0, 1, 2 were the 1st, 2nd and 3rd of January. With the 2nd gone, the 3rd moves up to
    // row 1.
    EXPECT_EQ(selected_row(view), 1);
    EXPECT_STREQ(savedialog_get_selected_path(), (saves_ + "/2020-01-03-000000.sav").c_str());
    // The last row deleted: the new last row is selected.
    press(w, "Delete game");
    EXPECT_EQ(selected_row(view), 0);
    EXPECT_STREQ(savedialog_get_selected_path(), (saves_ + "/2020-01-01-000000.sav").c_str());
    // The only one deleted: nothing is selected, and loading says so
    // without naming the deleted file.
    press(w, "Delete game");
    EXPECT_TRUE(rows_of(view).empty());
    EXPECT_TRUE(dir_entries(saves_).empty());
    EXPECT_EQ(savedialog_get_selected_path(), nullptr);
    press(w, "Load game");
    // This is the only text collected since the window opened, so the three deletions brought up
    // no message.
    EXPECT_EQ(closer.texts(), (std::vector<std::string>{"No game selected for load.\n"}));
    gtk_widget_destroy(w);

    put("2020-01-01-000000.sav", text);
    save_load_window(TRUE);
    w = window("quorb_Save");
    ASSERT_NE(w, nullptr);
    // The save window opens with "Empty" selected. Deleting there must touch neither that row nor
    // the file, so two rows and one file remain.
    press(w, "Delete game");
    EXPECT_EQ(rows_of(view_of(w)).size(), 2u);
    EXPECT_EQ(dir_entries(saves_), (std::vector<std::string>{"2020-01-01-000000.sav"}));
}

TEST_F(SaveDialogTest, LoadWithoutSavesOpensNothing)
{
    DialogCloser closer;
    save_load_window(FALSE);
    EXPECT_EQ(window("quorb_Load"), nullptr);
    EXPECT_EQ(closer.texts(), (std::vector<std::string>{"No saved games found.\n"}));
    // A save that does not check is not a saved game either.
    put("2020-01-01-000000.sav", "0909070305");
    save_load_window(FALSE);
    EXPECT_EQ(window("quorb_Load"), nullptr);
    // texts() still holds the first message, so a count of 2 means that the second attempt showed
    // one of its own.
    EXPECT_EQ(closer.texts().size(), 2u);
}

// "dd.mm.yyyy hh:mm:ss" of a save named "yyyy-mm-dd-hhmmss.sav".
std::string date_text(const std::string &name)
{
    // Picks the parts out by position: "2021-03-04-050607" gives "04", "03", "2021", then "05",
    // "06", "07", which makes "04.03.2021 05:06:07". Anything after the 17th character is ignored,
    // so the name may come with or without ".sav".
    return name.substr(8, 2) + "." + name.substr(5, 2) + "." + name.substr(0, 4) + " " + name.substr(11, 2) + ":"
           + name.substr(13, 2) + ":" + name.substr(15, 2);
}

TEST_F(SaveDialogTest, DatesSortByEveryDigitEitherWay)
{
    // One save, and one later in each single digit of its date: the list
    // is in order only if every digit counts.
    const std::vector<std::string> names = {
        "2024-02-13-102030", "3024-02-13-102030", "2124-02-13-102030", "2034-02-13-102030",
        "2025-02-13-102030", "2024-12-13-102030", "2024-03-13-102030", "2024-02-23-102030",
        "2024-02-14-102030", "2024-02-13-202030", "2024-02-13-112030", "2024-02-13-103030",
        "2024-02-13-102130", "2024-02-13-102040", "2024-02-13-102031"};
    const std::string text = save_text(kClassic, "0000000010", std::vector<gint>(84, 2));
    for (const std::string &n : names)
        put(n + ".sav", text);
    // The expected order is worked out from the names and not from the dates shown. Those begin
    // with the day, and as text "13.02.3024" would come before "14.02.2024", a thousand years too
    // early.
    std::vector<std::string> sorted = names; // this form sorts as text in time order
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::string> want;
    for (const std::string &n : sorted)
        want.push_back(date_text(n));
    // Takes the first column, the date, from each row.
    const auto dates = [](GtkTreeView *view) {
        std::vector<std::string> d;
        for (const Row &r : rows_of(view))
            d.push_back(r[0]);
        return d;
    };

    save_load_window(FALSE);
    GtkWidget *w = window("quorb_Load");
    ASSERT_NE(w, nullptr);
    GtkTreeView *view = view_of(w);
    EXPECT_EQ(dates(view), want) << "the oldest first";
    gtk_tree_view_column_clicked(gtk_tree_view_get_column(view, 0));
    std::reverse(want.begin(), want.end());
    EXPECT_EQ(dates(view), want) << "the header reverses the order";
    gtk_widget_destroy(w);
}

TEST_F(SaveDialogTest, NamesAndScoresThatAreListed)
{
    // A case that is not listed has one thing wrong with it, either the name or the score, so it
    // is clear which check kept it out.
    struct Case { const char *name; const char *score; const char *shown; };
    // shown: the score column, or NULL when the file is not listed.
    const Case cases[] = {
        {"2024-02-31-102030", "0000000010", "10"},   {"2024-02-32-102030", "0000000010", NULL},
        {"2024-02-00-102030", "0000000010", NULL},   {"2024-02-13-235930", "0000000011", "11"},
        {"2024-02-13-240000", "0000000010", NULL},   {"2024-02-13-106030", "0000000010", NULL},
        {"2024-02-13-102060", "0000000012", "12"},   {"2024-02-13-102061", "0000000013", "13"},
        {"2024-02-13-102062", "0000000010", NULL},   {"2024-02-12-102030", "4294967295", NULL},
        {"2024-02-11-102030", "2147483648", NULL},   {"2024-02-10-102030", "-000000007", "-7"},
        {"2024-02-07-102030", "2147483647", "2147483647"},
        {"2024-02-09-102030", "4294967296", NULL},   {"2024-02-08-102030", "00000000x0", NULL},
    };
    std::vector<Row> want;
    for (const Case &c : cases) {
        put(std::string(c.name) + ".sav", save_text(kClassic, c.score, std::vector<gint>(84, 1)));
        if (c.shown)
            want.push_back({date_text(c.name), saves_ + "/" + c.name + ".sav", c.shown});
    }
    // Sorted by path: the paths differ only in the name, which begins with the year, so this is
    // time order. The cases above are not in that order.
    std::sort(want.begin(), want.end(), [](const Row &a, const Row &b) { return a[1] < b[1]; });
    save_load_window(FALSE);
    GtkWidget *w = window("quorb_Load");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(rows_of(view_of(w)), want);
    gtk_widget_destroy(w);

    // The score comes back as it was written; one beyond the 32-bit score
    // (above) is no saved game and is not listed.
    struct Load { const char *name; gint score; };
    // The window shows the score as text; this checks the number the reader returns, with a
    // negative score and the largest one.
    for (const Load &l : {Load{"2024-02-10-102030", -7}, Load{"2024-02-07-102030", G_MAXINT32}}) {
        EXPECT_EQ(read_save(saves_ + "/" + l.name + ".sav").score, l.score) << l.name;
    }
}

TEST_F(SaveDialogTest, MainButtonHasTheFirstFocus)
{
    // The load window does not open without a save, so one is needed for the second round.
    put("2020-01-01-000000.sav", save_text(kClassic, "0000000010", std::vector<gint>(84, 2)));
    for (const bool saving : {true, false}) {
        save_load_window(saving);
        GtkWidget *w = window(saving ? "quorb_Save" : "quorb_Load");
        ASSERT_NE(w, nullptr);
        GtkWidget *main_button = find_button(w, saving ? "Save game" : "Load game");
        ASSERT_NE(main_button, nullptr);
        // The focus decides which widget gets the keys at first; the default widget is the one
        // Return activates from elsewhere in the window. They are separate settings, so both are
        // checked.
        EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(w)), main_button) << saving;
        EXPECT_EQ(GTK_WINDOW(w)->default_widget, main_button) << saving;
        gtk_widget_destroy(w);
    }
}

// Activating a row (a double click or Return on it) does what the window's
// main button does: saves in the save window, loads in the load window.
TEST_F(SaveDialogTest, ActivatingARowDoesWhatTheMainButtonDoes)
{
    std::vector<gint> small_board(20, 0);
    // One ball on an otherwise empty 5 x 4 board is enough to tell this game from the classic one
    // in progress.
    small_board[3] = 2;
    std::vector<gint> values = small_board;
    values.insert(values.end(), {1, 2});
    const Snapshot saved{"0504030203", 7, small_board, {1, 2}};
    put("2019-01-02-030405.sav", save_text(saved.rules, "0000000007", values));

    // Save window, "Empty" row: one more save, the one listed stays.
    DialogCloser closer;
    const Snapshot game = current_game();
    save_load_window(TRUE);
    GtkWidget *w = window("quorb_Save");
    ASSERT_NE(w, nullptr);
    GtkTreePath *row = gtk_tree_path_new_from_indices(0, -1);
    // Emits the signal that a double click or Return would cause, without needing a real mouse or
    // keyboard event.
    gtk_tree_view_row_activated(view_of(w), row, gtk_tree_view_get_column(view_of(w), 0));
    gtk_tree_path_free(row);
    EXPECT_EQ(window("quorb_Save"), nullptr);
    std::vector<std::string> names = dir_entries(saves_);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "2019-01-02-030405.sav");
    EXPECT_EQ(read_save(saves_ + "/" + names[1]), game);
    // Both windows use the same kind of list, so this makes sure that activating a row did not
    // load in the save window.
    EXPECT_EQ(current_game(), game) << "the save window loaded a game";
    // Removes the save just written, so that the listing at the end shows whether loading wrote a
    // file.
    g_unlink((saves_ + "/" + names[1]).c_str());

    // Load window, the older save: it is loaded and nothing is written.
    save_load_window(FALSE);
    w = window("quorb_Load");
    ASSERT_NE(w, nullptr);
    row = gtk_tree_path_new_from_indices(0, -1);
    gtk_tree_view_row_activated(view_of(w), row, gtk_tree_view_get_column(view_of(w), 0));
    gtk_tree_path_free(row);
    EXPECT_EQ(window("quorb_Load"), nullptr);
    EXPECT_EQ(current_game(), saved);
    EXPECT_EQ(dir_entries(saves_), (std::vector<std::string>{"2019-01-02-030405.sav"}));
    // The text after << is evaluated only when the check fails, and then there is at least one
    // message, so [0] is valid.
    EXPECT_TRUE(closer.texts().empty()) << closer.texts()[0];
}

// Both windows have Cancel, which closes them and changes nothing; their
// list scrolls up and down only, and a list longer than the window can be
// scrolled.
TEST_F(SaveDialogTest, CancelClosesAndTheListScrollsDownOnly)
{
    const std::string text = save_text(kClassic, "0000000010", std::vector<gint>(84, 2));
    // Starting at 10 keeps the seconds at two digits: the names run from 000010 to 000039, thirty
    // valid saves.
    for (int i = 10; i < 40; i++)
        put("2020-01-01-0000" + std::to_string(i) + ".sav", text);
    const std::vector<std::string> before = dir_entries(saves_);
    ASSERT_EQ(before.size(), 30u);
    for (const bool saving : {true, false}) {
        SCOPED_TRACE(saving ? "save" : "load");
        const Snapshot game = current_game();
        save_load_window(saving);
        GtkWidget *w = window(saving ? "quorb_Save" : "quorb_Load");
        ASSERT_NE(w, nullptr);
        // The save window has one row more, "Empty".
        ASSERT_EQ(rows_of(view_of(w)).size(), saving ? 31u : 30u);
        // An automatic scrollbar is shown or hidden when the window is laid out, so the layout has
        // to be done before visibility is read.
        settle_board();
        GtkWidget *scrolled = gtk_widget_get_parent(GTK_WIDGET(view_of(w)));
        ASSERT_TRUE(GTK_IS_SCROLLED_WINDOW(scrolled));
        GtkScrolledWindow *sw = GTK_SCROLLED_WINDOW(scrolled);
        EXPECT_TRUE(GTK_WIDGET_VISIBLE(sw->vscrollbar)) << "thirty saves fit 300 pixels";
        EXPECT_FALSE(GTK_WIDGET_VISIBLE(sw->hscrollbar));
        // The visible state depends on how long the list is now; the policy shows that there can
        // be no horizontal scrollbar whatever the list holds.
        GtkPolicyType h, v;
        gtk_scrolled_window_get_policy(sw, &h, &v);
        EXPECT_EQ(h, GTK_POLICY_NEVER);
        EXPECT_EQ(v, GTK_POLICY_AUTOMATIC);
        press(w, "Cancel");
        EXPECT_EQ(window(saving ? "quorb_Save" : "quorb_Load"), nullptr);
        EXPECT_EQ(dir_entries(saves_), before);
        EXPECT_EQ(current_game(), game);
    }
}

// A save that cannot be written: the message names the path and the reason,
// the save that was to be replaced stays byte for byte, nothing else is left.
class FailedSaveTest : public SaveDialogTest {
protected:
    // HOME on a small file system of its own; false, and why_not_ says why,
    // when this process may not mount one.
    bool mount_home()
    {
        // 16k is small enough for FullFileSystem to fill quickly, yet leaves room for a save. The
        // mount hides whatever home_ held before, so saves must be put there after this call.
        if (!mount_tmpfs(home_, "size=16k,mode=0700", why_not_))
            return false;
        // Set only after the mount has succeeded, so that TearDown() never unmounts something the
        // test did not mount.
        mounted_ = true;
        return true;
    }
    std::string why_not_;

    // Tries to save over the one listed save and expects the error err. The caller must already
    // have written the save named below and made further writing fail.
    void expect_failed_save(int err)
    {
        const std::string old_name = "2020-01-01-000000.sav";
        const std::string old_text = file_contents(saves_ + "/" + old_name);
        const std::vector<std::string> before = dir_entries(saves_);
        DialogCloser closer;
        save_load_window(TRUE);
        GtkWidget *w = window("quorb_Save");
        ASSERT_NE(w, nullptr);
        // With a save selected, saving would normally remove it. That is the dangerous case: the
        // old game must survive when the new one cannot be written.
        select(view_of(w), 1);
        ASSERT_STREQ(savedialog_get_selected_path(), (saves_ + "/" + old_name).c_str());
        press(w, "Save game");
        // Unlike a failed load, a failed save closes the window.
        EXPECT_EQ(window("quorb_Save"), nullptr);
        ASSERT_EQ(closer.texts().size(), 1u);
        const std::string &text = closer.texts()[0];
        // The new file's name is not known to the test, so only the text before and after it is
        // compared. Requiring more than both lengths together means that there is a name between
        // them and that the two parts do not overlap.
        const std::string head = "Cannot save game to:\n" + saves_ + "/", tail = std::string(".sav\n") + g_strerror(err);
        EXPECT_TRUE(text.compare(0, head.size(), head) == 0 && text.size() > head.size() + tail.size()
                    && text.compare(text.size() - tail.size(), tail.size(), tail) == 0)
            << text;
        EXPECT_EQ(file_contents(saves_ + "/" + old_name), old_text);
        // The same entries as before, so no half-written file stays behind.
        EXPECT_EQ(dir_entries(saves_), before);
    }
};

TEST_F(FailedSaveTest, ReadOnlyDirectory)
{
    // The order matters: mount, write the old save while that is still possible, and only then
    // make the file system read-only.
    const bool on_tmpfs = mount_home();
    put("2020-01-01-000000.sav", save_text(kClassic, "0000000010", std::vector<gint>(84, 2)));
    if (on_tmpfs) {
        // The super-user writes anywhere but on a read-only file system.
        ASSERT_EQ(mount(NULL, home_.c_str(), NULL, MS_REMOUNT | MS_RDONLY, NULL), 0) << g_strerror(errno);
        expect_failed_save(EROFS);
    } else {
        // Permission bits do not stop the super-user, so mode 0500 would not make the save fail.
        if (geteuid() == 0)
            GTEST_SKIP() << "the super-user cannot mount a file system here";
        // 0500 still lets the program list and read the saves, but not add or remove any.
        // TearDown() restores the mode.
        ASSERT_EQ(g_chmod(saves_.c_str(), 0500), 0);
        expect_failed_save(EACCES);
    }
}

TEST_F(FailedSaveTest, FullFileSystem)
{
    if (!mount_home())
        GTEST_SKIP() << "no small file system of its own for HOME (" << why_not_ << "): the full disk is not tested";
    put("2020-01-01-000000.sav", save_text(kClassic, "0000000010", std::vector<gint>(84, 2)));
    // Fill every block that is left.
    int fd = open((saves_ + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
    // The old save was written before the filler, while there was still room for it.
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    // Whole blocks fill the space quickly until a write fails; the single bytes after that use up
    // any remainder smaller than a block.
    while (write(fd, block.data(), block.size()) > 0) {
    }
    while (write(fd, block.data(), 1) > 0) {
    }
    close(fd);
    // The filler is already in the directory when expect_failed_save() lists it, so it appears in
    // both listings and does not upset the comparison.
    expect_failed_save(ENOSPC);
}

} // namespace

namespace {

// A save whose directory cannot be made says so, naming the directory and
// the system's reason, and nothing is written.
TEST_F(SaveDialogTest, SaveWithoutItsDirectoryNamesTheDirectoryAndWhy)
{
    struct Case {
        const char *what;
        std::string home;
        int err;
    };
    // A plain file used as HOME: a directory cannot be made beneath it, which gives ENOTDIR.
    const std::string file = home_ + "/a-file";
    ASSERT_TRUE(write_file(file, "x"));
    std::vector<Case> cases = {
        {"home missing", home_ + "/missing", ENOENT},
        {"home a file", file, ENOTDIR},
    };
    // The super-user could write there in spite of the mode, so this case would not fail for him.
    if (geteuid() != 0)
        cases.push_back({"home read-only", home_ + "/read-only", EACCES});
    // Made for every user, even where the case is left out, so that the listing at the end is the
    // same for all.
    g_mkdir((home_ + "/read-only").c_str(), 0555);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        g_setenv("HOME", c.home.c_str(), TRUE);
        DialogCloser closer;
        // The save window opens even without a save directory; the error comes only when a save is
        // attempted.
        save_load_window(TRUE);
        GtkWidget *w = window("quorb_Save");
        ASSERT_NE(w, nullptr);
        press(w, "Save game");
        EXPECT_EQ(window("quorb_Save"), nullptr);
        EXPECT_EQ(closer.texts(), (std::vector<std::string>{"Cannot make the directory for saved games:\n" + c.home +
                                                            "/.quorb\n" + g_strerror(c.err)}));
    }
    g_chmod((home_ + "/read-only").c_str(), 0700);
    // Only what the test made itself is left: the missing HOME was not created along the way.
    EXPECT_EQ(dir_entries(home_), (std::vector<std::string>{"a-file", "read-only"}));
}

} // namespace
