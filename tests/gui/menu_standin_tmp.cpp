// Until the menu module exists, the GUI tests have no menu to grey out.
#include "game.h"

void menu_set_sensitive_all(gboolean) {}
