/*
 * Appends each requested sensitivity to a global vector that nothing here clears.
 */
#include "menu_standin.h"

#include "game.h"

std::vector<gboolean> menu_sensitive_calls;

void menu_set_sensitive_all(gboolean sensitive) { menu_sensitive_calls.push_back(sensitive); }
