// gdk-pixbuf (ICO and JPEG) and libpng are opened on first use
// (util/lazy_library.hpp): only the image and tray plug-ins need them.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <png.h>

#include "util/lazy_library.hpp"

namespace {
// These are runtime sonames with their ABI number, not the unversioned names that development
// packages install; the number must fit the headers this is compiled against.
constexpr const char* kPixbuf = "libgdk_pixbuf-2.0.so.0";
constexpr const char* kPng = "libpng16.so.16";
}  // namespace

extern "C" {

// The last number is the function's parameter count: gdk_pixbuf_loader_write takes loader, buffer,
// count and error, hence 4. C linkage gives the forwards the names the library headers declare, so
// ordinary calls can bind to them.
VELQUOR_LAZY_FORWARD(kPixbuf, gdk_pixbuf_get_bits_per_sample, 1)
VELQUOR_LAZY_FORWARD(kPixbuf, gdk_pixbuf_get_colorspace, 1)
VELQUOR_LAZY_FORWARD(kPixbuf, gdk_pixbuf_get_has_alpha, 1)
VELQUOR_LAZY_FORWARD(kPixbuf, gdk_pixbuf_get_height, 1)
VELQUOR_LAZY_FORWARD(kPixbuf, gdk_pixbuf_get_n_channels, 1)
VELQUOR_LAZY_FORWARD(kPixbuf, gdk_pixbuf_get_rowstride, 1)
VELQUOR_LAZY_FORWARD(kPixbuf, gdk_pixbuf_get_width, 1)
VELQUOR_LAZY_FORWARD(kPixbuf, gdk_pixbuf_loader_close, 2)
VELQUOR_LAZY_FORWARD(kPixbuf, gdk_pixbuf_loader_get_pixbuf, 1)
VELQUOR_LAZY_FORWARD(kPixbuf, gdk_pixbuf_loader_new_with_type, 2)
VELQUOR_LAZY_FORWARD(kPixbuf, gdk_pixbuf_loader_set_size, 3)
VELQUOR_LAZY_FORWARD(kPixbuf, gdk_pixbuf_loader_write, 4)
VELQUOR_LAZY_FORWARD(kPixbuf, gdk_pixbuf_read_pixels, 1)
VELQUOR_LAZY_FORWARD(kPng, png_image_begin_read_from_memory, 3)
VELQUOR_LAZY_FORWARD(kPng, png_image_finish_read, 5)
VELQUOR_LAZY_FORWARD(kPng, png_image_free, 1)
VELQUOR_LAZY_FORWARD(kPng, png_image_write_to_memory, 7)

}  // extern "C"
