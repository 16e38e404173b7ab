// The benchmarks of the game core run without the menu bar.
#include "game.h"

void menu_set_sensitive_all(gboolean) {}
