// Screenshots of the installed quorb and their matching against a theme.
#include "screen.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>

namespace {

// Largest difference of one colour channel still taken as the same pixel:
// alpha blending on the X side may round differently from ours.
constexpr int kTolerance = 12;

// Deleter for the owning pointer below, so that a loaded image is released on every return path of
// the code that holds it.
struct PixbufUnref {
    void operator()(GdkPixbuf *p) const { g_object_unref(p); }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, PixbufUnref>;

// Lays the image file on base at (x, y), respecting its alpha channel.
bool lay_image(const std::string &path, Picture *base, int x, int y, std::string *error)
{
    // gdk-pixbuf sets err on failure and the caller then owns it, so its text is copied into error
    // before it is freed.
    GError *err = NULL;
    PixbufPtr pb(gdk_pixbuf_new_from_file(path.c_str(), &err));
    if (!pb) {
        *error = path + ": " + (err ? err->message : "cannot load");
        if (err)
            g_error_free(err);
        return false;
    }
    const int w = gdk_pixbuf_get_width(pb.get()), h = gdk_pixbuf_get_height(pb.get());
    // Rows may be padded at the end, so a row is found by the stride, not by width times channels.
    const int n = gdk_pixbuf_get_n_channels(pb.get()), stride = gdk_pixbuf_get_rowstride(pb.get());
    const bool alpha = gdk_pixbuf_get_has_alpha(pb.get());
    const guint8 *px = gdk_pixbuf_get_pixels(pb.get());
    for (int j = 0; j < h; j++) {
        for (int i = 0; i < w; i++) {
            const int bx = x + i, by = y + j;
            // Pixels that fall outside base are skipped. An image larger than the cell therefore
            // gets a negative offset from its caller and is cropped evenly instead of writing out
            // of bounds.
            if (bx < 0 || by < 0 || bx >= base->w || by >= base->h)
                continue;
            const guint8 *s = px + j * stride + i * n;
            guint8 *d = &base->rgb[size_t(by * base->w + bx) * 3];
            // The fourth byte exists only in images with alpha; others count as opaque, which
            // makes the blend below return the source value unchanged. With alpha 128, source 200
            // over 100 gives (25600 + 12700 + 127) / 255 = 150.
            const int a = alpha ? s[3] : 255;
            for (int k = 0; k < 3; k++)
                d[k] = guint8((s[k] * a + d[k] * (255 - a) + 127) / 255);
        }
    }
    return true;
}

// Reads only as much of the file as is needed to learn its size, so a file that passes here can
// still fail to load in lay_image.
bool image_size(const std::string &path, int *w, int *h, std::string *error)
{
    if (!gdk_pixbuf_get_file_info(path.c_str(), w, h)) {
        *error = path + ": not an image";
        return false;
    }
    return true;
}

// Gives lay_image an opaque ground to blend onto. The colour is 0xRRGGBB: 0x336699 is stored as
// the bytes 0x33, 0x66, 0x99.
Picture filled(int w, int h, guint32 rgb)
{
    Picture p;
    p.w = w;
    p.h = h;
    p.rgb.resize(size_t(w * h) * 3);
    for (size_t i = 0; i < p.rgb.size(); i += 3) {
        p.rgb[i] = guint8(rgb >> 16);
        p.rgb[i + 1] = guint8(rgb >> 8);
        p.rgb[i + 2] = guint8(rgb);
    }
    return p;
}

// The ball image centred on the cell, as the board draws it.
bool ball_on_cell(const std::string &path, const Picture &cell, Picture *out, std::string *error)
{
    int w, h;
    if (!image_size(path, &w, &h, error))
        return false;
    *out = cell;
    // out starts as a fresh copy of the cell, so nothing of an earlier ball shows through. The
    // offset is halved as an integer: a ball 31 wide on a cell 40 wide starts at column 4.
    return lay_image(path, out, (cell.w - w) / 2, (cell.h - h) / 2, error);
}

// "key = value" lines; "#" starts a comment line.
std::map<std::string, std::string> read_rc(const std::string &path)
{
    std::map<std::string, std::string> rc;
    // A file that cannot be opened yields no lines and so an empty map; the caller then reports
    // the first key it misses.
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // The split is at the first "=", so a value may itself contain one. "#" marks a comment
        // only in the first column.
        const size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos)
            continue;
        auto trim = [](std::string s) {
            // Stripping "\r" too lets files with CRLF line ends read the same. When b is npos the
            // text is blank, and substr must not be called with it.
            const size_t b = s.find_first_not_of(" \t\r"), e = s.find_last_not_of(" \t\r");
            return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
        };
        // A key given twice keeps its last value.
        rc[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
    }
    return rc;
}

// Largest channel difference between pic and the block of shot at (x, y),
// or a value above limit as soon as one is found.
int block_diff(const Picture &shot, int x, int y, const Picture &pic, int limit)
{
    int worst = 0;
    for (int j = 0; j < pic.h; j++) {
        // There is no bounds check here: callers must pass a position where the whole of pic lies
        // inside shot.
        const guint8 *a = &shot.rgb[size_t((y + j) * shot.w + x) * 3];
        const guint8 *b = &pic.rgb[size_t(j * pic.w) * 3];
        for (int i = 0; i < pic.w * 3; i++) {
            const int d = std::abs(int(a[i]) - int(b[i]));
            if (d > worst) {
                worst = d;
                // Leaving early is what makes scanning many positions affordable. A result above
                // limit therefore means only "too different"; it is not the true maximum.
                if (worst > limit)
                    return worst;
            }
        }
    }
    return worst;
}

// Xlib's default handler ends the process on an error. Returning from this one lets the failed
// call report through its return value, which the functions below check.
int ignore_x_error(Display *, XErrorEvent *) { return 0; }

Window root_of(Display *dpy) { return DefaultRootWindow(dpy); }

} // namespace

bool load_theme_pictures(const std::string &dir, guint32 background, ThemePictures *out,
                         std::string *error)
{
    std::map<std::string, std::string> rc = read_rc(dir + "/themerc");
    auto get = [&](const std::string &key, std::string *value) {
        auto it = rc.find(key);
        if (it == rc.end()) {
            *error = dir + "/themerc has no " + key;
            return false;
        }
        *value = it->second;
        return true;
    };
    std::string cell, count;
    if (!get("cell", &cell) || !get("ball.numbers", &count))
        return false;
    int w, h;
    if (!image_size(dir + "/" + cell, &w, &h, error))
        return false;
    // Everything is gathered in a local and moved to out at the very end, so a failure part way
    // leaves the caller's pictures as they were.
    ThemePictures t;
    // Transparent parts of the cell image come out black.
    t.cell = filled(w, h, 0);
    if (!lay_image(dir + "/" + cell, &t.cell, 0, 0, error))
        return false;
    // Text that is not a number counts as 0, which gives a theme with a cell and no balls.
    const int balls = atoi(count.c_str());
    for (int c = 1; c <= balls; c++) {
        const std::string key = "ball." + std::to_string(c);
        std::string still, small, jumps;
        if (!get(key + ".still", &still) || !get(key + ".small", &small) ||
            !get(key + ".jump.numbers", &jumps))
            return false;
        Picture p;
        if (!ball_on_cell(dir + "/" + still, t.cell, &p, error))
            return false;
        // Stored as a copy, because p is used again for the jump images.
        t.still.push_back(p);
        // Added even when the colour has no jump images: read_cell indexes jump with the index of
        // still, so both must have the same length.
        t.jump.emplace_back();
        for (int k = 1; k <= atoi(jumps.c_str()); k++) {
            std::string file;
            if (!get(key + ".jump." + std::to_string(k), &file) ||
                !ball_on_cell(dir + "/" + file, t.cell, &p, error))
                return false;
            t.jump.back().push_back(p);
        }
        int sw, sh;
        if (!image_size(dir + "/" + small, &sw, &sh, error))
            return false;
        // Preview balls lie on the window background, not on a cell, and keep their own size.
        Picture s = filled(sw, sh, background);
        if (!lay_image(dir + "/" + small, &s, 0, 0, error))
            return false;
        t.small.push_back(s);
    }
    *out = std::move(t);
    return true;
}

namespace {

// What the cell whose top-left pixel is (px, py) of shot shows.
CellSeen read_cell(const Picture &shot, const ThemePictures &theme, int px, int py)
{
    CellSeen seen;
    // The limit tightens with each match: a picture must differ by at most 12 in every channel to
    // count at all, then by no more than the best so far. If nothing qualifies, the colour stays
    // -1.
    int best = kTolerance;
    auto consider = [&](const Picture &pic, int colour, bool jumping) {
        const int d = block_diff(shot, px, py, pic, best);
        // Equal differences go to the later picture, so a jump image identical to the still ball
        // of its colour is reported as jumping.
        if (d <= best) {
            best = d;
            seen.colour = colour;
            seen.jumping = jumping;
        }
    };
    // The empty cell is tried first and has colour 0; balls follow from 1, one above their index
    // in the theme.
    consider(theme.cell, 0, false);
    for (size_t c = 0; c < theme.still.size(); c++) {
        consider(theme.still[c], int(c) + 1, false);
        for (const Picture &j : theme.jump[c])
            consider(j, int(c) + 1, true);
    }
    return seen;
}

} // namespace

bool locate_board(const Picture &shot, const ThemePictures &theme, int w, int h, int *x, int *y)
{
    const int bw = w * theme.cell.w, bh = h * theme.cell.h;
    // Positions are tried row by row, and the first full match wins. A board larger than shot
    // leaves the loops without a pass, and x and y are written only on success.
    for (int py = 0; py + bh <= shot.h; py++)
        for (int px = 0; px + bw <= shot.w; px++) {
            bool all = true;
            // The first cell that matches nothing ends the check, so most positions cost one cell.
            // Cells count along the rows: with w = 7, n = 9 is column 2 of row 1.
            for (int n = 0; n < w * h && all; n++)
                all = read_cell(shot, theme, px + (n % w) * theme.cell.w, py + (n / w) * theme.cell.h).colour >= 0;
            if (all) {
                *x = px;
                *y = py;
                return true;
            }
        }
    return false;
}

std::vector<CellSeen> read_board(const Picture &shot, const ThemePictures &theme, int w, int h)
{
    // Has w * h entries even when shot is too small, for instance clipped at the screen edge; the
    // cells then all keep colour -1, which callers can tell from an empty cell.
    std::vector<CellSeen> cells(size_t(w * h));
    const int cw = theme.cell.w, ch = theme.cell.h;
    if (shot.w < w * cw || shot.h < h * ch)
        return cells;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            cells[size_t(y * w + x)] = read_cell(shot, theme, x * cw, y * ch);
    return cells;
}

std::vector<int> read_preview(const Picture &shot, const ThemePictures &theme, int limit_y)
{
    std::vector<std::pair<int, int>> found; // x, colour
    if (theme.small.empty())
        return {};
    // The first picture sets the size for the whole search, so all preview pictures must share it.
    const int sw = theme.small[0].w, sh = theme.small[0].h;
    // A ball counts only if it lies wholly above limit_y, its last row included.
    for (int y = 0; y + sh <= std::min(limit_y, shot.h); y++) {
        for (int x = 0; x + sw <= shot.w; x++) {
            for (size_t c = 0; c < theme.small.size(); c++) {
                const Picture &pic = theme.small[c];
                // The centre pixel first: it rules out almost every position at once.
                const guint8 *a = &shot.rgb[size_t((y + sh / 2) * shot.w + x + sw / 2) * 3];
                const guint8 *b = &pic.rgb[size_t((sh / 2) * sw + sw / 2) * 3];
                // The same tolerance as in the full comparison, so this shortcut rejects no
                // position that block_diff would accept.
                if (std::abs(a[0] - b[0]) > kTolerance || std::abs(a[1] - b[1]) > kTolerance ||
                    std::abs(a[2] - b[2]) > kTolerance)
                    continue;
                if (block_diff(shot, x, y, pic, kTolerance) <= kTolerance) {
                    found.emplace_back(x, int(c) + 1);
                    // Together with the loop's own x++ this resumes just past the ball: one 20
                    // wide found at 100 continues at 120.
                    x += sw - 1;
                    break;
                }
            }
        }
    }
    // Balls are found row by row, so they are put in order of x before the positions are dropped.
    std::sort(found.begin(), found.end());
    std::vector<int> colours;
    for (auto &f : found)
        colours.push_back(f.second);
    return colours;
}

Display *x_open()
{
    // The handler holds for the whole process, not just for this connection.
    XSetErrorHandler(ignore_x_error);
    return XOpenDisplay(NULL);
}

namespace {

// The children of w, bottom first.
std::vector<Window> children_of(Display *dpy, Window w)
{
    std::vector<Window> result;
    Window root, parent, *children = NULL;
    unsigned n = 0;
    // A window may vanish between being listed and being asked about; it then simply has no
    // children.
    if (!XQueryTree(dpy, w, &root, &parent, &children, &n))
        return result;
    result.assign(children, children + n);
    if (children)
        XFree(children);
    return result;
}

bool viewable(Display *dpy, Window w)
{
    XWindowAttributes attr;
    // IsViewable requires all ancestors to be mapped too, so nothing below a window that fails
    // this test can be visible.
    return XGetWindowAttributes(dpy, w, &attr) && attr.map_state == IsViewable;
}

// A window manager puts each top-level window into a frame of its own, so
// the program's windows are looked for a few levels down from the root.
void collect_windows_of(Display *dpy, Window w, pid_t pid, int depth, std::vector<Window> *result)
{
    const Atom wm_pid = XInternAtom(dpy, "_NET_WM_PID", False);
    for (Window child : children_of(dpy, w)) {
        if (!viewable(dpy, child))
            continue;
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char *data = NULL;
        bool has_pid = false;
        if (XGetWindowProperty(dpy, child, wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                               &after, &data) == Success && data) {
            // Only a window without a process id is searched further, as a frame would be. One
            // that carries an id ends the descent, whether or not it is the id sought.
            has_pid = format == 32 && items == 1;
            // Xlib hands out 32-bit properties as an array of long, which is 8 bytes on 64-bit
            // systems, so the value is read as such and then narrowed.
            if (has_pid && pid_t(*reinterpret_cast<unsigned long *>(data)) == pid)
                result->push_back(child);
            XFree(data);
        }
        if (!has_pid && depth > 1)
            collect_windows_of(dpy, child, pid, depth - 1, result);
    }
}

} // namespace

std::vector<Window> x_windows_of(Display *dpy, pid_t pid)
{
    std::vector<Window> result;
    // Depth 3 covers the root's children, their children and one level more.
    collect_windows_of(dpy, root_of(dpy), pid, 3, &result);
    return result;
}

Window x_find_child_sized(Display *dpy, Window w, int width, int height)
{
    for (Window child : children_of(dpy, w)) {
        int cw, ch;
        // A window that has vanished reports 0 x 0 and so does not match a real size.
        x_size(dpy, child, &cw, &ch);
        if (cw == width && ch == height && viewable(dpy, child))
            return child;
        if (Window found = x_find_child_sized(dpy, child, width, height))
            return found;
    }
    return None;
}

Window x_parent(Display *dpy, Window w)
{
    Window root, parent = None, *children = NULL;
    unsigned n = 0;
    if (!XQueryTree(dpy, w, &root, &parent, &children, &n))
        return None;
    if (children)
        XFree(children);
    return parent;
}

std::string x_wm_name(Display *dpy, Window w)
{
    XClassHint hint = {};
    std::string name;
    if (XGetClassHint(dpy, w, &hint)) {
        if (hint.res_name)
            name = hint.res_name;
        // XGetClassHint allocates both strings for the caller, hence both are freed although only
        // one is used.
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    return name;
}

void x_screen_origin(Display *dpy, Window w, int *x, int *y)
{
    Window child;
    *x = *y = 0;
    // If the window is gone, the zeros set above remain.
    XTranslateCoordinates(dpy, w, root_of(dpy), 0, 0, x, y, &child);
}

void x_size(Display *dpy, Window w, int *width, int *height)
{
    XWindowAttributes attr;
    *width = *height = 0;
    if (XGetWindowAttributes(dpy, w, &attr)) {
        *width = attr.width;
        *height = attr.height;
    }
}

Picture x_capture(Display *dpy, int x, int y, int w, int h)
{
    Picture p;
    const int sw = DisplayWidth(dpy, DefaultScreen(dpy)), sh = DisplayHeight(dpy, DefaultScreen(dpy));
    // The far edges must be computed before x and y are clamped: x = -10 with w = 50 ends at 40,
    // and after clamping 40 columns are left, not 50.
    const int x1 = std::min(x + w, sw), y1 = std::min(y + h, sh);
    x = std::max(x, 0);
    y = std::max(y, 0);
    if (x1 <= x || y1 <= y)
        return p;
    // Reading from the root captures what is visibly on the screen, including windows that cover
    // the one of interest. A rectangle reaching beyond the screen would be an X error, hence the
    // clipping.
    XImage *img = XGetImage(dpy, root_of(dpy), x, y, unsigned(x1 - x), unsigned(y1 - y), AllPlanes, ZPixmap);
    if (!img)
        return p;
    // Counts the zero bits below a channel's mask: 0xff0000 gives 16. The test for a zero mask
    // keeps the loop from running forever.
    auto shift = [](unsigned long mask) {
        int s = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            s++;
        }
        return s;
    };
    const int rs = shift(img->red_mask), gs = shift(img->green_mask), bs = shift(img->blue_mask);
    p.w = x1 - x;
    p.h = y1 - y;
    p.rgb.resize(size_t(p.w * p.h) * 3);
    for (int j = 0; j < p.h; j++) {
        for (int i = 0; i < p.w; i++) {
            const unsigned long px = XGetPixel(img, i, j);
            guint8 *d = &p.rgb[size_t(j * p.w + i) * 3];
            d[0] = guint8((px & img->red_mask) >> rs);
            d[1] = guint8((px & img->green_mask) >> gs);
            d[2] = guint8((px & img->blue_mask) >> bs);
        }
    }
    XDestroyImage(img);
    return p;
}

bool x_read_primary(Display *dpy, std::string *text)
{
    const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    const Atom prop = XInternAtom(dpy, "QUORB_E2E_SELECTION", False);
    // An unmapped window that only receives the answer: the selection's owner stores the text in a
    // property on it and then sends SelectionNotify.
    Window win = XCreateSimpleWindow(dpy, root_of(dpy), 0, 0, 1, 1, 0, 0, 0);
    XConvertSelection(dpy, XA_PRIMARY, utf8, prop, win, CurrentTime);
    XFlush(dpy);
    bool ok = false;
    // Polls for up to about 2 seconds, 200 times 10 ms, so an owner that does not answer cannot
    // hang the test.
    for (int i = 0; i < 200; i++) {
        XEvent ev;
        if (XCheckTypedWindowEvent(dpy, win, SelectionNotify, &ev)) {
            // None means that there is no owner or that it refused the conversion. Either way the
            // answer has come and polling stops, with text left untouched.
            if (ev.xselection.property != None) {
                Atom type;
                int format;
                unsigned long items, after;
                unsigned char *data = NULL;
                // The length is in units of 4 bytes, so up to 4 MiB are read. True deletes the
                // property once it has been read completely.
                if (XGetWindowProperty(dpy, win, prop, 0, 1 << 20, True, AnyPropertyType, &type,
                                       &format, &items, &after, &data) == Success && data) {
                    text->assign(reinterpret_cast<char *>(data), items);
                    ok = true;
                    XFree(data);
                }
            }
            break;
        }
        usleep(10000);
    }
    XDestroyWindow(dpy, win);
    return ok;
}
