// The preferences file loader on any bytes as the rc file. What it loads,
// brought into range, is saved, and the saved file must load to the same.
#include <glib.h>

#include <string>

#include "fuzz_support.h"
#include "game.h"
#include "prefs.h"

namespace {

struct Loaded {
    gint hints, width, height, colours, next, destroy, limit;
    std::string theme;
    bool operator==(const Loaded &) const = default;
};

Loaded loaded()
{
    return {pref_get_show_hints(), rules_get_width(), rules_get_height(), rules_get_colors(),
            rules_get_next(),      rules_get_destroy(), timer_get_limit(), pref_get_theme_name()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Every run starts from the same state.
    pref_set_show_hints(1);
    pref_set_theme_name(pref_get_default_theme_name());
    rules_set(9, 9, 7, 3, 5);
    timer_set_limit(-1);

    const std::string path = fuzz_scratch_file(data, size);
    load_preferences_from(path.c_str());
    pref_clamp_values();
    const Loaded first = loaded();
    gchar *error = save_preferences_to(path.c_str());
    fuzz_check(error == NULL, "saving failed");
    rules_set(9, 9, 7, 3, 5);
    load_preferences_from(path.c_str());
    pref_clamp_values();
    fuzz_check(loaded() == first, "the saved preferences load differently");
    return 0;
}
