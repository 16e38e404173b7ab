/*
 * Tests the reader of theme descriptions: trc_open loads a file into a handle, trc_get_str and
 * trc_get_uint look keys up in it, and trc_close releases it. The fixture's open() writes the
 * given text to a new file in a temporary directory and hands back the handle, which the test
 * closes itself. Tests of failures call trc_open on a path directly and compare standard error
 * word for word. Captures of standard error do not nest, so one has to end before the next begins,
 * the one inside open() included.
 */
#include <gtest/gtest.h>

#include <glib/gstdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tempdir.h"
#include "themerc.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// A temporary directory holding the files one test writes.
class ThemercTest : public testing::Test {
protected:
    // A fatal failure here makes googletest skip the test body, so no test runs without its
    // directory.
    void SetUp() override { ASSERT_TRUE(tmp_.ok()); }
    // Writes content (which may hold NUL bytes) to a new file and gives its path.
    std::string write(const std::string &content)
    {
        // The counter names the files rc0, rc1 and so on, so two files written by one test do not
        // overwrite each other.
        const std::string path = tmp_.file("rc" + std::to_string(written_++));
        // EXPECT rather than ASSERT: a fatal assertion returns without a value, which does not
        // compile in a function that returns one.
        EXPECT_TRUE(write_file(path, content));
        return path;
    }
    // Opens content, expecting no message.
    gchar **open(const std::string &content)
    {
        const std::string path = write(content);
        CaptureStderr();
        gchar **rcs = trc_open(path.c_str());
        EXPECT_EQ(GetCapturedStderr(), "");
        EXPECT_NE(rcs, nullptr);
        return rcs;
    }

    TempDir tmp_{"quorb-themerc-XXXXXX"};
    // Initialised from tmp_, so it has to be declared after it.
    const std::string dir_ = tmp_.path();
    int written_ = 0;
};

// Takes ownership of v and frees it. The added quotes keep an empty value, shown as "", apart from
// an absent key, shown as NULL.
std::string value_or_null(gchar *v)
{
    std::string s = v ? std::string("\"") + v + "\"" : "NULL";
    g_free(v);
    return s;
}

TEST_F(ThemercTest, SyntaxCases)
{
    // A '#' starts a comment in the first column but not after blanks, the first of two equal keys
    // wins, and the first '=' splits the line, so "two = a=b=c" gives a=b=c. Blanks go from both
    // ends of key and value and stay inside them.
    gchar **rcs = open("# comment = ignored\n"
                       "#cell = commented out\n"
                       "cell = first.png\n"
                       "cell = second.png\n"
                       "Cell = upper.png\n"
                       "  # spaced = not a comment\n"
                       "two = a=b=c\n"
                       "empty =\n"
                       "noequals line\n"
                       "\n"
                       "\t padded \t=\t value  with  inner  blanks \t\f\v\n"
                       "=no key\n"
                       "last = no line feed");
    struct Case { const char *key; const char *expected; };
    const Case cases[] = {
        {"# comment", "NULL"},
        {"#cell", "NULL"},
        {"cell", "\"first.png\""},
        {"Cell", "\"upper.png\""},
        {"CELL", "NULL"},
        {"# spaced", "\"not a comment\""},
        {"two", "\"a=b=c\""},
        {"empty", "\"\""},
        {"noequals line", "NULL"},
        {"padded", "\"value  with  inner  blanks\""},
        {"", "\"no key\""},
        {"last", "\"no line feed\""},
        {"absent", "NULL"},
    };
    CaptureStderr();
    for (const Case &c : cases) {
        EXPECT_EQ(value_or_null(trc_get_str(rcs, c.key)), c.expected) << c.key;
        // Look-ups leave the handle as it was.
        EXPECT_EQ(value_or_null(trc_get_str(rcs, c.key)), c.expected) << c.key;
    }
    EXPECT_EQ(GetCapturedStderr(), "") << "a missing key prints nothing";
    trc_close(rcs);
}

TEST_F(ThemercTest, LineEndingsAndNulBytes)
{
    gchar **crlf = open("cell = a.png\r\nball.numbers = 12\r\n");
    // The string shows that the carriage return is gone; the number below would not, since the
    // conversion also takes 12 from "12ab".
    EXPECT_EQ(value_or_null(trc_get_str(crlf, "cell")), "\"a.png\"");
    EXPECT_EQ(trc_get_uint(crlf, "ball.numbers"), 12);
    trc_close(crlf);

    // The length is given because the text holds a NUL byte, where the plain constructor would
    // stop: 6 + 5 + 1 + 6 = 18 bytes.
    gchar **nul = open(std::string("a = 1\nb = 2\0c = 3\n", 18));
    EXPECT_EQ(trc_get_uint(nul, "b"), 2);
    EXPECT_EQ(trc_get_uint(nul, "c"), -1) << "the text ends at the first NUL byte";
    trc_close(nul);
}

TEST_F(ThemercTest, GetUintConversions)
{
    gchar **rcs = open("letters12 = 12ab\n"
                       "letters = abc\n"
                       "negative = -3\n"
                       "plus = +7\n"
                       "empty =\n"
                       "spaced = 4 2\n"
                       "hex = 0x10\n"
                       "huge = 99999999999\n"
                       "hugeneg = -99999999999\n"
                       "min = -2147483648\n"
                       "minus1 = -1\n");
    struct Case { const char *key; gint expected; };
    // Digits are read as decimal up to the first other character, so 0x10 gives 0, and values
    // beyond 32 bits are clamped to the nearest limit. A result of -1 is ambiguous: both "minus1"
    // and the absent key give it.
    const Case cases[] = {
        {"letters12", 12}, {"letters", 0}, {"negative", -3}, {"plus", 7},
        {"empty", 0}, {"spaced", 4}, {"hex", 0},
        {"huge", G_MAXINT32}, {"hugeneg", G_MININT32}, {"min", G_MININT32},
        {"minus1", -1}, {"absent", -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(trc_get_uint(rcs, c.key), c.expected) << c.key;
    trc_close(rcs);
}

TEST_F(ThemercTest, OpenFailuresPrintTheirReason)
{
    const std::string missing = dir_ + "/missing";
    const std::string empty = write("");
    // Nothing ever writes to the FIFO: opening it for reading must not wait.
    const std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case { std::string path; std::string message; };
    // A directory can be opened for reading, so its failure comes from read(), while the FIFO and
    // the device are turned away at the open step.
    const Case cases[] = {
        {missing, "trc_open: open() " + missing + " failed: No such file or directory\n"},
        {empty, "trc_open: zero length file.\n"},
        {dir_, "trc_open: read() failed: Is a directory\n"},
        {fifo, "trc_open: open() " + fifo + " failed: not a regular file\n"},
        {"/dev/zero", "trc_open: open() /dev/zero failed: not a regular file\n"},
    };
    for (const Case &c : cases) {
        CaptureStderr();
        EXPECT_EQ(trc_open(c.path.c_str()), nullptr) << c.path;
        EXPECT_EQ(GetCapturedStderr(), c.message);
    }
}

// The descriptors the process has open now.
size_t open_fds()
{
    size_t n = 0;
    // The listing's own descriptor is counted too. That adds the same one to each call, so
    // comparing two counts still works.
    if (GDir *d = g_dir_open("/proc/self/fd", 0, NULL)) {
        while (g_dir_read_name(d))
            n++;
        g_dir_close(d);
    }
    return n;
}

TEST_F(ThemercTest, NoDescriptorStaysOpen)
{
    const std::string good = write("cell = a.png\n");
    const std::string empty = write("");
    const size_t before = open_fds();
    // Without /proc both counts would be 0 and the comparisons below would pass without testing
    // anything.
    ASSERT_GT(before, 0u);
    for (const std::string &path : {good, empty, dir_, dir_ + "/missing"}) {
        CaptureStderr();
        gchar **rcs = trc_open(path.c_str());
        // Ends the capture before the count, as the capture holds a descriptor of its own.
        GetCapturedStderr();
        EXPECT_EQ(rcs != nullptr, path == good) << path;
        trc_close(rcs);
        EXPECT_EQ(open_fds(), before) << path;
    }
}

TEST_F(ThemercTest, ShortReadIsAFailure)
{
    // sysfs reports 4096 bytes for files that hold a few.
    const char *path = "/sys/kernel/mm/transparent_hugepage/enabled";
    struct stat st;
    // The file has to exist and report the full 4096 bytes, or the read would not come up short.
    if (stat(path, &st) != 0 || st.st_size != 4096)
        GTEST_SKIP() << "no sysfs file that reads shorter than its size";
    CaptureStderr();
    EXPECT_EQ(trc_open(path), nullptr);
    EXPECT_EQ(GetCapturedStderr(), "trc_open: read() reads less bytes than expected =/\n");
}

TEST_F(ThemercTest, LookupsWithNullArguments)
{
    gchar **rcs = open("cell = a.png\n");
    struct Case { gchar **rcs; const char *param; const char *message; };
    const Case cases[] = {
        {NULL, "cell", "trc_get_str called with uninitialised rcs. strange. \n"},
        {NULL, NULL, "trc_get_str called with uninitialised rcs. strange. \n"},
        {rcs, NULL, "trc_get_str called with NULL param. strange. \n"},
    };
    for (const Case &c : cases) {
        CaptureStderr();
        EXPECT_EQ(trc_get_str(c.rcs, c.param), nullptr);
        EXPECT_EQ(trc_get_uint(c.rcs, c.param), -1);
        // The message comes twice, both times naming trc_get_str, because trc_get_uint looks its
        // key up through it. With both arguments NULL, the handle is the one complained of.
        EXPECT_EQ(GetCapturedStderr(), std::string(c.message) + c.message);
    }
    trc_close(rcs);
    trc_close(NULL);
}

} // namespace
