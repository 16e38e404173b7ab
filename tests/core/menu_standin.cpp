// Records what the game core asks of the menu, which the core tests do not link.
#include "menu_standin.h"

#include "game.h"

std::vector<gboolean> menu_sensitive_calls;

void menu_set_sensitive_all(gboolean sensitive) { menu_sensitive_calls.push_back(sensitive); }
