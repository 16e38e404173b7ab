// The GUI tests run in one process against a real X server.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Death tests fork; "threadsafe" re-runs the binary, which keeps the
    // child away from the parent's X connection.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    gtk_set_locale();
    if (!gtk_init_check(&argc, &argv)) {
        fprintf(stderr, "no X display: run the GUI tests under Xvfb\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
