// The GUI tests run in one process against a real X server. A GTK or GLib
// warning or critical fails the test during which it was logged.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstring>

#include "gfx.h"
#include "gfx_xmemory.h"
#include "gtkutils.h"
#include "process_guard.h"

namespace {

// Library messages that say nothing about this program, by exact text:
// GDK and GTK starting under a locale the C library does not have.
const char *const allowed_messages[] = {
    "locale not supported by C library",
    "Locale not supported by C library.\n\tUsing the fallback 'C' locale.",
    nullptr,
};

bool allowed(const char *message)
{
    for (const char *const *a = allowed_messages; *a; a++)
        if (message && strcmp(message, *a) == 0)
            return true;
    return false;
}

// Messages logged before the tests begin (GTK's initialisation).
int early_complaints = 0;
bool tests_running = false;

// Every message of any domain reaches the writer: g_log's default handler
// hands its messages on to it too.
GLogWriterOutput record_complaints(GLogLevelFlags level, const GLogField *fields, gsize n_fields,
                                   gpointer data)
{
    if (level & (G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL)) {
        const char *domain = "", *message = "";
        for (gsize i = 0; i < n_fields; i++) {
            if (strcmp(fields[i].key, "GLIB_DOMAIN") == 0 && fields[i].length < 0)
                domain = static_cast<const char *>(fields[i].value);
            else if (strcmp(fields[i].key, "MESSAGE") == 0 && fields[i].length < 0)
                message = static_cast<const char *>(fields[i].value);
        }
        if (!allowed(message)) {
            if (tests_running)
                ADD_FAILURE() << (level & G_LOG_LEVEL_CRITICAL ? "critical" : "warning") << " from "
                              << domain << ": " << message;
            else
                early_complaints++;
        }
    }
    return g_log_writer_default(level, fields, n_fields, data);
}

// The handler itself: a library's complaint fails the test that caused it.
TEST(LogHandlerTest, WarningsAndCriticalsFailTheTest)
{
    EXPECT_NONFATAL_FAILURE(gtk_widget_show(NULL),
                            "critical from Gtk: IA__gtk_widget_show: assertion 'GTK_IS_WIDGET (widget)' failed");
    EXPECT_NONFATAL_FAILURE(g_log("GLib-GObject", G_LOG_LEVEL_WARNING, "a test warning"),
                            "warning from GLib-GObject: a test warning");
}

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Death tests fork; "threadsafe" re-runs the binary, which keeps the
    // child away from the parent's X connection.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    install_process_guard();
    g_log_set_writer_func(record_complaints, NULL, NULL);
    gtk_set_locale();
    if (!gtk_init_check(&argc, &argv)) {
        fprintf(stderr, "no X display: run the GUI tests under Xvfb\n");
        return 1;
    }
    // As the program does: no BadAlloc of a server short of memory ends it.
    gfx_catch_x_alloc_errors();
    ut_fit_indicators_to_font();
    if (early_complaints) {
        fprintf(stderr, "GTK complained while starting (above)\n");
        return 1;
    }
    tests_running = true;
    return run_selected_tests();
}
