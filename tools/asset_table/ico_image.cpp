/*
 * Reads the directory entry of an icon file's first image, cuts that image out and decodes it by
 * its kind. Data that begins with the PNG signature goes to libpng; anything else is taken as a
 * bitmap. Both ways end in the same top-down RGBA layout.
 */
#include "ico_image.hpp"

#include <png.h>

#include <cstring>

#include "util/error.hpp"

namespace velquor::asset_table {
namespace {

std::uint32_t le16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) {
    // The cast matters for the top byte: 128 or more shifted by 24 does not fit in a signed int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

RgbaImage decode_png(std::span<const std::uint8_t> data) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    // libpng's simplified API requires a zeroed struct with the version set before the first call.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) {
        throw Error(std::string("the icon's PNG image is unreadable: ") + image.message);
    }
    // Must be set before PNG_IMAGE_SIZE, which works out the buffer from the format. libpng
    // converts other colour types to it.
    image.format = PNG_FORMAT_RGBA;
    RgbaImage out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
        std::string message = image.message;
        png_image_free(&image);
        throw Error("the icon's PNG image is unreadable: " + message);
    }
    return out;
}

// BITMAPINFOHEADER, 32 bits per pixel, BGRA rows from the bottom; the height
// counts the AND mask too.
RgbaImage decode_dib(std::span<const std::uint8_t> data) {
    if (data.size() < 40 || le32(data.data()) < 40) throw Error("the icon's bitmap header is cut short");
    std::uint32_t header = le32(data.data());
    std::uint32_t width = le32(data.data() + 4);
    // A 32-row image is stored with height 64.
    std::uint32_t height = le32(data.data() + 8) / 2;
    std::uint32_t bits = le16(data.data() + 14);
    std::uint32_t compression = le32(data.data() + 16);
    if (bits != 32 || compression != 0) throw Error("only 32-bit uncompressed icon bitmaps are supported");
    // The bounds also keep the sums below small: at most 4096 bytes times 1024 rows.
    if (width == 0 || height == 0 || width > 1024 || height > 1024) throw Error("the icon's bitmap size is invalid");
    std::size_t row = std::size_t{width} * 4;
    // Only the colour rows have to be present; the AND mask behind them is not read.
    if (data.size() < header + row * height) throw Error("the icon's bitmap is cut short");
    RgbaImage out{width, height, std::vector<std::uint8_t>(row * height)};
    for (std::uint32_t y = 0; y < height; ++y) {
        // With 32 rows, output row 0 comes from stored row 31.
        const std::uint8_t* src = data.data() + header + row * (height - 1 - y);
        std::uint8_t* dst = out.rgba.data() + row * y;
        for (std::uint32_t x = 0; x < width; ++x) {
            dst[4 * x + 0] = src[4 * x + 2];
            dst[4 * x + 1] = src[4 * x + 1];
            dst[4 * x + 2] = src[4 * x + 0];
            dst[4 * x + 3] = src[4 * x + 3];
        }
    }
    return out;
}

}  // namespace

RgbaImage decode_first_ico_image(std::span<const std::uint8_t> ico) {
    // A 6-byte header and one 16-byte entry are the least there can be; type 1 marks an icon, and
    // the image count must not be 0.
    if (ico.size() < 6 + 16 || le16(ico.data()) != 0 || le16(ico.data() + 2) != 1 || le16(ico.data() + 4) == 0) {
        throw Error("not an icon file");
    }
    const std::uint8_t* entry = ico.data() + 6;
    std::uint32_t size = le32(entry + 8);
    std::uint32_t offset = le32(entry + 12);
    // Testing the offset first keeps the subtraction from wrapping. In a 1000-byte file, offset
    // 900 with size 200 fails, as only 100 bytes are left.
    if (offset > ico.size() || size > ico.size() - offset) throw Error("the icon's first image lies outside the file");
    auto data = ico.subspan(offset, size);
    static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (data.size() >= 8 && std::memcmp(data.data(), kPng, 8) == 0) return decode_png(data);
    return decode_dib(data);
}

}  // namespace velquor::asset_table
