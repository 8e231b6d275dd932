/*
 * Turns the encoded bytes of a picture into an Image of straight RGBA with no padding between
 * rows. The leading bytes, not a file name, pick the decoder: libpng's simplified API for PNG, or
 * a GdkPixbuf loader tied to one named format for JPEG and ICO. Both paths compare the pixel count
 * with kMaxImagePixels before the full picture is decoded, and a picture that cannot be decoded
 * ends in an Error.
 */
#include "shell/plugins/image_decode.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <png.h>

#include <cstring>
#include <string>

#include "util/error.hpp"

namespace velquor::shell::plugins {
namespace {

bool starts_with(const std::uint8_t* data, std::size_t size, std::initializer_list<std::uint8_t> magic) {
    // memcmp reads magic.size() bytes whatever size says, so the length is checked first; shorter
    // input, empty input included, does not match.
    if (size < magic.size()) return false;
    return std::memcmp(data, magic.begin(), magic.size()) == 0;
}

std::shared_ptr<Image> decode_png(const std::uint8_t* data, std::size_t size) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, data, size))
        throw Error(std::string("the image cannot be read: ") + png.message);
    // Widened to 64 bits because the product of two 32-bit sides can wrap: 65536 * 65536 would be
    // 0 and pass the limit. The read has begun, so libpng's state must be freed before the throw.
    if (static_cast<std::uint64_t>(png.width) * png.height > kMaxImagePixels) {
        png_image_free(&png);
        throw Error("the image is too large");
    }
    // Must be set before PNG_IMAGE_SIZE is used: with RGBA, libpng converts palette and grey
    // pictures and the size is width * height * 4.
    png.format = PNG_FORMAT_RGBA;
    auto image = std::make_shared<Image>();
    image->width = png.width;
    image->height = png.height;
    image->rgba.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image->rgba.data(), 0, nullptr))
        throw Error(std::string("the image cannot be read: ") + png.message);
    return image;
}

struct Loader {
    GdkPixbufLoader* loader;
    bool too_large = false;
    ~Loader() { g_object_unref(loader); }
};

// The size is known before the pixels are made: a picture too large is
// shrunk to nothing and then refused.
void on_size(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
    if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) <= kMaxImagePixels) return;
    // A C signal handler must not throw through GLib, so the refusal is only noted here and thrown
    // after the loader is closed.
    static_cast<Loader*>(data)->too_large = true;
    gdk_pixbuf_loader_set_size(loader, 1, 1);
}

std::string take(GError* error) {
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

std::shared_ptr<Image> decode_with_pixbuf(const char* type, const std::uint8_t* data, std::size_t size) {
    GError* error = nullptr;
    GdkPixbufLoader* raw = gdk_pixbuf_loader_new_with_type(type, &error);
    if (!raw) throw Error("the image cannot be read: " + take(error));
    Loader loader{raw};
    g_signal_connect(raw, "size-prepared", G_CALLBACK(on_size), &loader);
    const bool written = gdk_pixbuf_loader_write(raw, data, size, &error);
    // A loader must be closed before its last reference goes, even after a failed write. The null
    // then keeps the write's error, since GLib wants an empty error slot.
    const bool closed = gdk_pixbuf_loader_close(raw, written ? &error : nullptr);
    if (!written || !closed) throw Error("the image cannot be read: " + take(error));
    if (loader.too_large) throw Error("the image is too large");
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(raw);
    if (!pixbuf || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
        gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB)
        throw Error("the image cannot be read: no picture in it");

    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    auto image = std::make_shared<Image>();
    image->width = static_cast<std::uint32_t>(width);
    image->height = static_cast<std::uint32_t>(height);
    image->rgba.resize(static_cast<std::size_t>(width) * height * 4);
    std::uint8_t* out = image->rgba.data();
    for (int y = 0; y < height; ++y) {
        // Rows may be padded, so each starts at a multiple of the stride, not of width * channels.
        const guint8* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x, out += 4) {
            const guint8* p = row + static_cast<std::ptrdiff_t>(x) * channels;
            out[0] = p[0];
            out[1] = p[1];
            out[2] = p[2];
            out[3] = alpha ? p[3] : 255;
        }
    }
    return image;
}

}  // namespace

std::shared_ptr<Image> decode_image(const std::uint8_t* data, std::size_t size) {
    if (starts_with(data, size, {0x89, 'P', 'N', 'G'})) return decode_png(data, size);
    if (starts_with(data, size, {0xff, 0xd8, 0xff})) return decode_with_pixbuf("jpeg", data, size);
    if (starts_with(data, size, {0x00, 0x00, 0x01, 0x00})) return decode_with_pixbuf("ico", data, size);
    throw Error("the image cannot be read: only PNG, ICO and JPEG pictures are read");
}

}  // namespace velquor::shell::plugins
