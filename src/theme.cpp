#include "theme.h"

#include <dirent.h>

#include <cstdio>

#include <deque>
#include <memory>
#include <string>
#include <unordered_map>

#include "game.h"
#include "gfx_cells.h"
#include "gtkutils.h"
#include "quorb_config.h"
#include "resources.h"
#include "themerc.h"

MarlTheme *current_theme = NULL;

namespace {

// The per-user theme directory, relative to HOME.
const gchar user_theme_subdir[] = "/.quorb/themes/";

void drop_image(MarlImage *image)
{
    if (image->pixbuf)
        g_object_unref(image->pixbuf);
    image->pixbuf = NULL;
}

// A count read from the file sizes an array before its entries are checked.
// Every ball and every jump phase needs lines of its own, so entries beyond
// the file's line count can never load: the array is made no longer than
// that, and a huge count fails like any other missing key instead of
// exhausting memory.
gint allocatable(gint count, gint lines)
{
    return count < lines ? count : lines;
}

// Loads the image named by key into image; FALSE when the key is absent or
// the image does not decode.
gboolean load_keyed_image(gchar **rcs, const gchar *dir, const gchar *key, MarlImage *image)
{
    GStr file(trc_get_str(rcs, key));
    return file && theme_load_image(image, dir, file.get());
}

gboolean load_ball(gchar **rcs, const gchar *dir, gint i, gint lines, MarlBall *ball)
{
    GStr key(g_strdup_printf("ball.%d.still", i));
    if (!load_keyed_image(rcs, dir, key.get(), &ball->ball))
        return FALSE;
    key.reset(g_strdup_printf("ball.%d.small", i));
    if (!load_keyed_image(rcs, dir, key.get(), &ball->small))
        return FALSE;
    key.reset(g_strdup_printf("ball.%d.jump.numbers", i));
    const gint phases = trc_get_uint(rcs, key.get());
    if (phases == -1 || phases < 2)
        return FALSE;
    // theme_free walks jumpphases entries, so it counts what was made.
    ball->jumpphases = allocatable(phases, lines);
    ball->jump = g_new0(MarlImage, ball->jumpphases);
    ball->delays = g_new0(gint, ball->jumpphases);
    for (gint j = 1; j <= phases; j++) {
        if (j > ball->jumpphases)
            return FALSE;
        key.reset(g_strdup_printf("ball.%d.jump.%d", i, j));
        if (!load_keyed_image(rcs, dir, key.get(), &ball->jump[j - 1]))
            return FALSE;
        key.reset(g_strdup_printf("ball.%d.jump.%d.usec", i, j));
        const gint delay = trc_get_uint(rcs, key.get());
        if (delay == -1)
            return FALSE;
        ball->delays[j - 1] = delay;
    }
    return TRUE;
}

// Images of one theme decoded on a thread while the start-up goes on. The
// thread alone touches images until it is joined; the next theme load then
// takes them and ends the preload.
struct Preload {
    std::string dir;
    GThread *thread = NULL;
    // Path to its decoded images, one per time the theme names the file, in
    // the order the loader asks for them.
    std::unordered_map<std::string, std::deque<GdkPixbuf *>> images;
};
Preload *preload = NULL;

// Decodes the images the loader will read, in its order, until it comes to
// a key that is not there or a file the direct decoder does not take: the
// loader stops at the first, and decodes the second itself or reports it, so
// the thread never does more than the load would. It reads no environment
// and reports nothing; the load checks and tells everything as ever.
gpointer preload_images(gpointer data)
{
    Preload *p = static_cast<Preload *>(data);
    RcHandle rcs(trc_open_quiet((p->dir + "themerc").c_str()));
    if (!rcs)
        return NULL;
    const gint lines = gint(g_strv_length(rcs.get()));
    const auto decode = [&](const std::string &key) {
        GStr file(trc_get_str(rcs.get(), key.c_str()));
        if (!file)
            return false;
        const std::string path = p->dir + file.get();
        GdkPixbuf *pixbuf = ut_pixbuf_new_from_plain_png_path(path.c_str());
        if (pixbuf)
            p->images[path].push_back(pixbuf);
        return pixbuf != NULL;
    };
    if (!decode("cell"))
        return NULL;
    const gint balls = allocatable(trc_get_uint(rcs.get(), "ball.numbers"), lines);
    for (gint i = 1; i <= balls; i++) {
        const std::string ball = "ball." + std::to_string(i);
        if (!decode(ball + ".still") || !decode(ball + ".small"))
            return NULL;
        const gint phases = allocatable(trc_get_uint(rcs.get(), (ball + ".jump.numbers").c_str()), lines);
        for (gint j = 1; j <= phases; j++) {
            if (!decode(ball + ".jump." + std::to_string(j)))
                return NULL;
        }
    }
    return NULL;
}

// Waits for the preload thread; afterwards its images may be taken.
void preload_join()
{
    if (preload && preload->thread) {
        g_thread_join(preload->thread);
        preload->thread = NULL;
    }
}

// Ends the preload: waits for it and drops the images nobody took.
void preload_end()
{
    if (!preload)
        return;
    preload_join();
    for (auto &[path, pixbufs] : preload->images) {
        for (GdkPixbuf *pixbuf : pixbufs)
            g_object_unref(pixbuf);
    }
    delete preload;
    preload = NULL;
}

// The next preloaded image of path (the caller owns it), or NULL.
GdkPixbuf *take_preloaded(const std::string &path)
{
    if (!preload)
        return NULL;
    preload_join();
    auto it = preload->images.find(path);
    if (it == preload->images.end() || it->second.empty())
        return NULL;
    GdkPixbuf *pixbuf = it->second.front();
    it->second.pop_front();
    return pixbuf;
}

// Ends any preload when a theme load returns, whatever it returns.
struct PreloadEnd {
    PreloadEnd() = default;
    PreloadEnd(const PreloadEnd &) = delete;
    PreloadEnd &operator=(const PreloadEnd &) = delete;
    ~PreloadEnd() { preload_end(); }
};

gboolean is_dir(const std::string &path)
{
    return g_file_test(path.c_str(), G_FILE_TEST_IS_DIR);
}

// Appends the themes of dir not collected yet to names.
void collect_themes(const std::string &dir, GPtrArray *names)
{
    Dir d(opendir(dir.c_str()));
    if (!d)
        return;
    while (const struct dirent *entry = readdir(d.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = dir + name;
        if (!is_dir(path) || !g_file_test((path + "/themerc").c_str(), G_FILE_TEST_EXISTS))
            continue;
        gboolean seen = FALSE;
        for (guint k = 0; k < names->len && !seen; k++)
            seen = name == static_cast<const gchar *>(g_ptr_array_index(names, k));
        if (!seen)
            g_ptr_array_add(names, g_strdup(name.c_str()));
    }
}

} // namespace

void theme_preload(const gchar *name)
{
    preload_end();
    GStr dir(theme_find_dir(name));
    if (!dir)
        return;
    preload = new Preload;
    preload->dir = dir.get();
    preload->thread = g_thread_try_new("theme images", preload_images, preload, NULL);
    if (!preload->thread)
        preload_end();
}

MarlTheme *theme_load_named_in(const gchar *home, const gchar *system_dir, const gchar *name)
{
    const PreloadEnd end_preload;
    GStr installed(g_strconcat(system_dir, name, "/", NULL));
    const gboolean have_installed = is_dir(installed.get());
    ThemePtr theme;
    if (home) {
        GStr own(g_strconcat(home, user_theme_subdir, name, "/", NULL));
        if (is_dir(own.get())) {
            theme.reset(theme_load_from_dir(own.get()));
            // The player's own copy of a theme, when it does not load, does
            // not hide the installed one of the same name.
            if (!theme && !have_installed)
                return NULL;
            if (!theme)
                fprintf(stderr, "quorb: the theme \"%s\" in %s does not load; trying the installed one\n",
                        name, own.get());
        }
    }
    if (!theme && have_installed)
        theme.reset(theme_load_from_dir(installed.get()));
    return theme.release();
}

MarlTheme *theme_load_named(const gchar *name)
{
    return theme_load_named_in(g_getenv("HOME"), QUORB_THEME_DIR, name);
}

void theme_set_current(MarlTheme *theme)
{
    if (theme == current_theme)
        return;
    theme_free(current_theme);
    current_theme = theme;
}

MarlTheme *theme_swap_current(MarlTheme *theme)
{
    MarlTheme *before = current_theme;
    current_theme = theme;
    return before;
}

gint load_theme_in(const gchar *home, const gchar *system_dir, const gchar *name)
{
    MarlTheme *theme = theme_load_named_in(home, system_dir, name);
    if (!theme)
        return 0;
    theme_set_current(theme);
    return 1;
}

gint load_theme(const gchar *name)
{
    return load_theme_in(g_getenv("HOME"), QUORB_THEME_DIR, name);
}

gchar *theme_find_dir_in(const gchar *home, const gchar *system_dir, const gchar *name)
{
    if (home) {
        GStr path(g_strconcat(home, user_theme_subdir, name, "/", NULL));
        if (g_file_test(path.get(), G_FILE_TEST_IS_DIR))
            return path.release();
    }
    GStr path(g_strconcat(system_dir, name, "/", NULL));
    return g_file_test(path.get(), G_FILE_TEST_IS_DIR) ? path.release() : NULL;
}

gchar *theme_find_dir(const gchar *name)
{
    return theme_find_dir_in(g_getenv("HOME"), QUORB_THEME_DIR, name);
}

gint theme_load_image(MarlImage *image, const gchar *dir, const gchar *file)
{
    GStr path(g_strconcat(dir, file, NULL));
    drop_image(image);
    GError *error = NULL;
    image->pixbuf = take_preloaded(path.get());
    if (!image->pixbuf)
        image->pixbuf = ut_pixbuf_new_from_file(path.get(), &error);
    const GErr owned_error(error);
    if (!image->pixbuf) {
        ut_simple_message_box(error ? error->message : path.get());
        return 0;
    }
    image->xsize = gdk_pixbuf_get_width(image->pixbuf);
    image->ysize = gdk_pixbuf_get_height(image->pixbuf);
    return 1;
}

MarlTheme *theme_load_from_dir(const gchar *dir)
{
    const PreloadEnd end_preload;
    GStr rcpath(g_strconcat(dir, "themerc", NULL));
    RcHandle rcs(trc_open(rcpath.get()));
    if (!rcs)
        return NULL;
    const gint lines = gint(g_strv_length(rcs.get()));
    ThemePtr theme(g_new0(MarlTheme, 1));
    if (!load_keyed_image(rcs.get(), dir, "cell", &theme->emptycell))
        return NULL;
    const gint numballs = trc_get_uint(rcs.get(), "ball.numbers");
    if (numballs == -1 || numballs < rules_get_colors())
        return NULL;
    // theme_free walks numballs entries, so it counts what was made.
    theme->numballs = allocatable(numballs, lines);
    if (theme->numballs > 0)
        theme->balls = g_new0(MarlBall, theme->numballs);
    for (gint i = 1; i <= numballs; i++) {
        if (i > theme->numballs || !load_ball(rcs.get(), dir, i, lines, &theme->balls[i - 1]))
            return NULL;
    }
    return theme.release();
}

void theme_free(MarlTheme *theme)
{
    if (!theme)
        return;
    gfx_cells_theme_gone(theme); // the X server's copies of its pictures
    drop_image(&theme->emptycell);
    if (theme->balls) {
        for (gint i = 0; i < theme->numballs; i++) {
            MarlBall *ball = &theme->balls[i];
            drop_image(&ball->ball);
            drop_image(&ball->small);
            if (ball->jump) {
                for (gint j = 0; j < ball->jumpphases; j++)
                    drop_image(&ball->jump[j]);
                g_free(ball->jump);
            }
            g_free(ball->delays);
        }
        g_free(theme->balls);
    }
    g_free(theme);
}

gint theme_on_quit(gpointer)
{
    theme_free(current_theme);
    current_theme = NULL;
    return 0;
}

gint marl_theme_get_balls_num()
{
    return current_theme ? current_theme->numballs : 0;
}

gint theme_get_width()
{
    return current_theme ? current_theme->emptycell.xsize : 0;
}

gint theme_get_height()
{
    return current_theme ? current_theme->emptycell.ysize : 0;
}

gint theme_x_to_col(gint x)
{
    return current_theme ? x / current_theme->emptycell.xsize : -1;
}

gint theme_y_to_row(gint y)
{
    return current_theme ? y / current_theme->emptycell.ysize : -1;
}

gchar **theme_get_available_in(const gchar *home, const gchar *system_dir)
{
    GPtrArray *names = g_ptr_array_new();
    collect_themes(system_dir, names);
    collect_themes(home ? std::string(home) + user_theme_subdir : std::string("./"), names);
    g_ptr_array_add(names, NULL);
    return reinterpret_cast<gchar **>(g_ptr_array_free(names, FALSE));
}

gchar **theme_get_available()
{
    return theme_get_available_in(g_getenv("HOME"), QUORB_THEME_DIR);
}
