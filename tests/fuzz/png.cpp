// The direct PNG decoder of theme images on any bytes: it either gives an
// image within the size bound, refuses with an error, or leaves the file
// to GdkPixbuf, and never both an image and an error.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>

#include "fuzz_support.h"
#include "gtkutils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    fuzz_check(f != NULL, "fmemopen failed");
    GError *error = NULL;
    GdkPixbuf *pixbuf = ut_pixbuf_new_from_plain_png(f, "fuzz.png", &error);
    fclose(f);
    fuzz_check(!(pixbuf && error), "an image and an error");
    if (pixbuf) {
        fuzz_check(gdk_pixbuf_get_width(pixbuf) <= UT_IMAGE_MAX_SIDE &&
                       gdk_pixbuf_get_height(pixbuf) <= UT_IMAGE_MAX_SIDE,
                   "an image beyond the bound");
        g_object_unref(pixbuf);
    }
    if (error)
        g_error_free(error);
    return 0;
}
