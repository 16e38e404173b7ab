// The sensitivity values passed to menu_set_sensitive_all, in call order.
#pragma once

#include <glib.h>

#include <vector>

extern std::vector<gboolean> menu_sensitive_calls;
