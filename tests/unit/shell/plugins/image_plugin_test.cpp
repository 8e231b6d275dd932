/*
 * Drives the image plug-in with JSON commands and compares the JSON, bytes or error text that
 * comes back. A picture goes in as raw RGBA, as encoded bytes or as a path, and is answered with a
 * resource id; later commands use that id to read its size and pixels. The fixture gives the image
 * and resources plug-ins one shared table, so an id closed through the second is invalid for the
 * first. The input is made in memory: good PNGs by libpng, a PNG without pixels by hand, ICO and
 * JPEG by GdkPixbuf.
 */
#include "shell/plugins/image_plugin.hpp"

#include <gtest/gtest.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>

#include "plugin_test_support.hpp"
#include "shell/plugins/fs_plugin.hpp"

namespace velquor::testing {
namespace {

namespace fs = std::filesystem;

// A 2x1 PNG: one opaque red pixel, one half-transparent blue one.
std::vector<std::uint8_t> two_pixel_png() {
    const std::uint8_t pixels[] = {255, 0, 0, 255, 0, 0, 255, 128};
    png_image png;
    // libpng's simplified API wants the struct zeroed and `version` set before the first call; a
    // stray `opaque` pointer would be taken for live state.
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = 2;
    png.height = 1;
    png.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With a null buffer the call only works out the size; the second call writes the data and
    // stores the count of bytes written, to which the vector is then cut. The row stride 0 means
    // tightly packed rows, here 2 * 4 = 8 bytes.
    EXPECT_TRUE(png_image_write_to_memory(&png, nullptr, &size, 0, pixels, 0, nullptr));
    std::vector<std::uint8_t> out(size);
    EXPECT_TRUE(png_image_write_to_memory(&png, out.data(), &size, 0, pixels, 0, nullptr));
    out.resize(size);
    return out;
}

// Writes length, four type letters, data and CRC, the order a PNG chunk needs. The length counts
// the data alone while the CRC covers type and data, so `start` is taken after the length has been
// written. `type` must hold at least four characters.
void append_chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
    auto be32 = [&](std::uint32_t v) {
        // Highest byte first, as PNG stores its integers: 50 goes out as 0, 0, 0, 50.
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
    };
    be32(static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    be32(static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// A PNG that claims width x height in its header and carries no pixels.
std::vector<std::uint8_t> png_header_only(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<std::uint8_t> ihdr;
    for (std::uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) ihdr.push_back(static_cast<std::uint8_t>(v >> shift));
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, no interlace
    append_chunk(out, "IHDR", ihdr);
    // Empty, but present: the chunks are in valid order with correct CRCs, so only the pixel data
    // is at fault.
    append_chunk(out, "IDAT", {});
    append_chunk(out, "IEND", {});
    return out;
}

// Writes bytes as a JSON array of decimal numbers, the form the `bytes` argument takes: {137, 80}
// becomes [137,80], an empty vector becomes [].
std::string numbers(const std::vector<std::uint8_t>& bytes) {
    std::string s = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) s += (i ? "," : "") + std::to_string(bytes[i]);
    return s + "]";
}

struct ImageFixture : ::testing::Test {
    PluginHostFixture f;
    std::shared_ptr<shell::plugins::ResourceTable> resources = std::make_shared<shell::plugins::ResourceTable>();
    ImageFixture() {
        f.host.add(shell::plugins::image_plugin(resources));
        f.host.add(shell::plugins::resources_plugin(resources));
    }
    // Fetches the raw pixels of an image. A wrong kind of answer is recorded but does not stop the
    // test, so the body is returned all the same and the caller's comparison still runs.
    std::string rgba_of(const json::Value& rid) {
        ipc::Answer a = f.call("plugin:image|rgba", R"({"rid":)" + json::write(rid) + "}");
        EXPECT_EQ(a.kind, ipc::Answer::Kind::Bytes);
        return a.body;
    }
};

TEST_F(ImageFixture, PixelsSizesAndPngsRoundTrip) {
    auto rid = f.ok("plugin:image|new", R"({"rgba":[1,2,3,4,5,6,7,8],"width":2,"height":1})");
    EXPECT_EQ(json::write(f.ok("plugin:image|size", R"({"rid":)" + json::write(rid) + "}")), R"({"width":2,"height":1})");
    EXPECT_EQ(rgba_of(rid), std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));

    const auto png = two_pixel_png();
    auto from_bytes = f.ok("plugin:image|from_bytes", R"({"bytes":)" + numbers(png) + "}");
    // The length 8 has to be given, because the literal holds zero bytes and would otherwise end
    // after \xff. Blue stays 255 beside alpha 128, so the colours are not premultiplied.
    EXPECT_EQ(rgba_of(from_bytes), std::string("\xff\x00\x00\xff\x00\x00\xff\x80", 8));

    fs::create_directories(f.data_dir());
    // The data directory is inside the scope that `from_path` accepts; the next test asks for a
    // path outside it.
    write_file(f.data_dir() / "icon.png", std::string(png.begin(), png.end()));
    auto from_path = f.ok("plugin:image|from_path", R"({"path":)" + quoted(f.data_dir() / "icon.png") + "}");
    EXPECT_EQ(json::write(f.ok("plugin:image|size", R"({"rid":)" + json::write(from_path) + "}")),
              R"({"width":2,"height":1})");

    f.ok("plugin:resources|close", R"({"rid":)" + json::write(rid) + "}");
    EXPECT_EQ(f.error("plugin:image|size", R"({"rid":)" + json::write(rid) + "}"),
              "resource id " + json::write(rid) + " is invalid");
}

TEST_F(ImageFixture, RefusesWhatIsNoImageOrLiesOutsideTheScope) {
    EXPECT_EQ(f.error("plugin:image|new", R"({"rgba":[1,2,3],"width":2,"height":1})"),
              "invalid args `rgba` for command `plugin:image|new`: expected width * height * 4 bytes");
    // An empty array has the wrong length too, so this answer shows that the size limit is checked
    // first. 100000 * 100000 * 4 is 40,000,000,000 bytes, more than 32 bits can count.
    EXPECT_EQ(f.error("plugin:image|new", R"({"rgba":[],"width":100000,"height":100000})"), "the image is too large");
    // With position 0, `rfind` can match only at the start, so this tests the prefix and leaves
    // the wording of the reason open.
    EXPECT_EQ(f.error("plugin:image|from_bytes", R"({"bytes":[1,2,3,4]})").rfind("the image cannot be read: ", 0), 0u);
    // Refused from the header alone, before 100 MB of pixels are made room for.
    EXPECT_EQ(f.error("plugin:image|from_bytes", R"({"bytes":)" + numbers(png_header_only(5000, 5000)) + "}"),
              "the image is too large");
    // The same header at a size within the limit reaches the pixels, which are missing.
    EXPECT_EQ(f.error("plugin:image|from_bytes", R"({"bytes":)" + numbers(png_header_only(50, 50)) + "}")
                  .rfind("the image cannot be read: ", 0),
              0u);
    EXPECT_EQ(f.error("plugin:image|from_path", R"({"path":"/etc/hostname"})"), "forbidden path: /etc/hostname");
}

}  // namespace
}  // namespace velquor::testing

namespace velquor::testing {
namespace {

// A 4x3 picture saved by GdkPixbuf in `type`: red, with the top-left pixel blue.
std::vector<std::uint8_t> saved_as(const char* type) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 4, 3);
    // The fill colour is read as 0xRRGGBBAA, so this is opaque red.
    gdk_pixbuf_fill(pixbuf, 0xff0000ff);
    guint8* p = gdk_pixbuf_get_pixels(pixbuf);
    p[0] = 0, p[1] = 0, p[2] = 255, p[3] = 255;
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    // The last nullptr ends the list of save options. The buffer is a separate allocation, so the
    // pixbuf can be released at once, while the buffer needs its own g_free after the copy.
    const bool saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, &error, nullptr);
    g_object_unref(pixbuf);
    EXPECT_TRUE(saved) << (error ? error->message : "");
    if (error) g_error_free(error);
    std::vector<std::uint8_t> out(buffer, buffer + size);
    g_free(buffer);
    return out;
}

TEST_F(ImageFixture, IcoAndJpegPicturesAreReadToo) {
    auto ico = f.ok("plugin:image|from_bytes", R"({"bytes":)" + numbers(saved_as("ico")) + "}");
    EXPECT_EQ(json::write(f.ok("plugin:image|size", R"({"rid":)" + json::write(ico) + "}")), R"({"width":4,"height":3})");
    const std::string ico_rgba = rgba_of(ico);
    ASSERT_EQ(ico_rgba.size(), 4u * 3 * 4);
    // Blue, then red: these are the first two pixels of the top row, so the rows come out top
    // first.
    EXPECT_EQ(ico_rgba.substr(0, 8), std::string("\x00\x00\xff\xff\xff\x00\x00\xff", 8));

    const auto jpeg = saved_as("jpeg");
    fs::create_directories(f.data_dir());
    write_file(f.data_dir() / "photo.jpg", std::string(jpeg.begin(), jpeg.end()));
    auto photo = f.ok("plugin:image|from_path", R"({"path":)" + quoted(f.data_dir() / "photo.jpg") + "}");
    EXPECT_EQ(json::write(f.ok("plugin:image|size", R"({"rid":)" + json::write(photo) + "}")), R"({"width":4,"height":3})");
    const std::string jpeg_rgba = rgba_of(photo);
    // Twelve pixels of four bytes make 48. The last pixel is at 44 to 47, so a shorter string must
    // stop the test before it is indexed.
    ASSERT_EQ(jpeg_rgba.size(), 4u * 3 * 4);
    // Lossy, but the last pixel is still red and opaque.
    EXPECT_GT(static_cast<unsigned char>(jpeg_rgba[44]), 200);
    EXPECT_LT(static_cast<unsigned char>(jpeg_rgba[46]), 60);
    // JPEG stores no alpha, so this value is filled in when the picture is read.
    EXPECT_EQ(static_cast<unsigned char>(jpeg_rgba[47]), 255);

    // Other formats GdkPixbuf knows are not read, and a cut picture fails.
    EXPECT_EQ(f.error("plugin:image|from_bytes", R"({"bytes":[71,73,70,56,57,97,1,0,1,0]})"),
              "the image cannot be read: only PNG, ICO and JPEG pictures are read");
    // The braces build a vector from the iterator pair, the first 20 bytes, so the data still
    // begins as a JPEG.
    EXPECT_EQ(f.error("plugin:image|from_bytes", R"({"bytes":)" + numbers({jpeg.begin(), jpeg.begin() + 20}) + "}")
                  .rfind("the image cannot be read: ", 0),
              0u);
}

}  // namespace
}  // namespace velquor::testing
