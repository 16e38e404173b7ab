// about: the rules help, the About window and the licence viewer. Read-only
// windows; no state of their own.
#pragma once

#include <gtk/gtk.h>

// The rules help window (not modal; each call opens another), beside the
// main window and not kept above it, each a step below the one before.
void show_rules_help(GtkAction *action, gpointer data);
// The About window with the version, the rights notice and "Show license".
void show_about(GtkAction *action, gpointer data);
// The installed licence text in a window, or a message when it cannot be read.
void show_license(GtkWidget *button, gpointer data);

// Internal form with an explicit file, for tests.
void show_license_from(const gchar *path);
// Longest licence file shown, in bytes; a longer one is refused.
constexpr gsize about_license_max_size = 1024 * 1024;
