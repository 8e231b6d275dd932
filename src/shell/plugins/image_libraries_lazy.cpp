// gdk-pixbuf (ICO and JPEG) and libpng are opened on first use
// (util/lazy_library.hpp): only the image and tray plug-ins need them.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <png.h>

#include "util/lazy_library.hpp"

namespace {
constexpr const char* kPixbuf = "libgdk_pixbuf-2.0.so.0";
constexpr const char* kPng = "libpng16.so.16";
}  // namespace

extern "C" {

int gdk_pixbuf_get_bits_per_sample(const GdkPixbuf* a0) {
    VELQUOR_LAZY(kPixbuf, gdk_pixbuf_get_bits_per_sample);
    return real(a0);
}

GdkColorspace gdk_pixbuf_get_colorspace(const GdkPixbuf* a0) {
    VELQUOR_LAZY(kPixbuf, gdk_pixbuf_get_colorspace);
    return real(a0);
}

gboolean gdk_pixbuf_get_has_alpha(const GdkPixbuf* a0) {
    VELQUOR_LAZY(kPixbuf, gdk_pixbuf_get_has_alpha);
    return real(a0);
}

int gdk_pixbuf_get_height(const GdkPixbuf* a0) {
    VELQUOR_LAZY(kPixbuf, gdk_pixbuf_get_height);
    return real(a0);
}

int gdk_pixbuf_get_n_channels(const GdkPixbuf* a0) {
    VELQUOR_LAZY(kPixbuf, gdk_pixbuf_get_n_channels);
    return real(a0);
}

int gdk_pixbuf_get_rowstride(const GdkPixbuf* a0) {
    VELQUOR_LAZY(kPixbuf, gdk_pixbuf_get_rowstride);
    return real(a0);
}

int gdk_pixbuf_get_width(const GdkPixbuf* a0) {
    VELQUOR_LAZY(kPixbuf, gdk_pixbuf_get_width);
    return real(a0);
}

gboolean gdk_pixbuf_loader_close(GdkPixbufLoader* a0, GError** a1) {
    VELQUOR_LAZY(kPixbuf, gdk_pixbuf_loader_close);
    return real(a0, a1);
}

GdkPixbuf* gdk_pixbuf_loader_get_pixbuf(GdkPixbufLoader* a0) {
    VELQUOR_LAZY(kPixbuf, gdk_pixbuf_loader_get_pixbuf);
    return real(a0);
}

GdkPixbufLoader* gdk_pixbuf_loader_new_with_type(const char* a0, GError** a1) {
    VELQUOR_LAZY(kPixbuf, gdk_pixbuf_loader_new_with_type);
    return real(a0, a1);
}

void gdk_pixbuf_loader_set_size(GdkPixbufLoader* a0, int a1, int a2) {
    VELQUOR_LAZY(kPixbuf, gdk_pixbuf_loader_set_size);
    real(a0, a1, a2);
}

gboolean gdk_pixbuf_loader_write(GdkPixbufLoader* a0, const guchar* a1, gsize a2, GError** a3) {
    VELQUOR_LAZY(kPixbuf, gdk_pixbuf_loader_write);
    return real(a0, a1, a2, a3);
}

const guint8* gdk_pixbuf_read_pixels(const GdkPixbuf* a0) {
    VELQUOR_LAZY(kPixbuf, gdk_pixbuf_read_pixels);
    return real(a0);
}

int png_image_begin_read_from_memory(png_imagep a0, png_const_voidp a1, size_t a2) {
    VELQUOR_LAZY(kPng, png_image_begin_read_from_memory);
    return real(a0, a1, a2);
}

int png_image_finish_read(png_imagep a0, png_const_colorp a1, void* a2, png_int_32 a3, void* a4) {
    VELQUOR_LAZY(kPng, png_image_finish_read);
    return real(a0, a1, a2, a3, a4);
}

void png_image_free(png_imagep a0) {
    VELQUOR_LAZY(kPng, png_image_free);
    real(a0);
}

int png_image_write_to_memory(png_imagep a0, void* a1, png_alloc_size_t* a2, int a3, const void* a4, png_int_32 a5,
                              const void* a6) {
    VELQUOR_LAZY(kPng, png_image_write_to_memory);
    return real(a0, a1, a2, a3, a4, a5, a6);
}

}  // extern "C"
