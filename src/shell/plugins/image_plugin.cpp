/*
 * Lets the page make and read pictures: raw RGBA, encoded bytes or a path becomes an Image in the
 * shared resource table, and the page holds only its rid. The commands that make a picture end by
 * adding it to the table, and the reading ones look it up again by rid. The handlers are
 * registered for the blocking pool, which keeps decoding and file reads off the main thread.
 */
#include "shell/plugins/image_plugin.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "shell/plugins/access_gate.hpp"
#include "shell/plugins/fs_scoped_path.hpp"
#include "shell/plugins/image_decode.hpp"
#include "shell/plugins/plugin_args.hpp"
#include "util/error.hpp"
#include "util/fd_io.hpp"

namespace velquor::shell::plugins {
namespace {

constexpr std::uint64_t kMaxPixels = kMaxImagePixels;
constexpr std::uint64_t kMaxFileBytes = 64ull * 1024 * 1024;

PluginResult from_rgba(const std::shared_ptr<ResourceTable>& resources, PluginContext& c, json::Object* args) {
    const auto width = arg<std::uint64_t>(c, args, "width");
    const auto height = arg<std::uint64_t>(c, args, "height");
    // Each side is checked alone first so that the product cannot wrap: with both at most 2^24 it
    // is at most 2^48. This also makes the casts to 32 bits below lossless.
    if (width > kMaxPixels || height > kMaxPixels || width * height > kMaxPixels) throw Error("the image is too large");
    auto image = std::make_shared<Image>();
    image->width = static_cast<std::uint32_t>(width);
    image->height = static_cast<std::uint32_t>(height);
    image->rgba = byte_array_arg(c, args, "rgba");
    // A picture of 2 by 3 pixels must bring exactly 24 bytes; this keeps the size rule stated at
    // Image::rgba.
    if (image->rgba.size() != static_cast<std::size_t>(width) * height * 4)
        throw Error(json::invalid_args("rgba", c.command, "expected width * height * 4 bytes"));
    return json::Value(resources->add(std::move(image)));
}

PluginResult from_path(const std::shared_ptr<ResourceTable>& resources, PluginContext& c, json::Object* args) {
    const auto given = arg<std::string>(c, args, "path");
    const auto scope = c.gate->fs_scope();
    const auto path = fs_detail::scoped_target(scope, given);
    UniqueFd fd = fs_detail::open_regular_file(scope, path, given, O_RDONLY);
    // The size is asked of the open descriptor, not of the path, so it belongs to the file that is
    // read even if the path is replaced meanwhile.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) fs_detail::fail_os("failed to read", path);
    if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) throw Error("the image is too large");
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
    const ssize_t n = read_fully(fd.get(), bytes);
    if (n < 0) fs_detail::fail_os("failed to read", path);
    // The file may have shrunk since fstat; cutting to the count read keeps the buffer's zero
    // filling away from the decoder.
    bytes.resize(static_cast<std::size_t>(n));
    return json::Value(resources->add(decode_image(bytes.data(), bytes.size())));
}

}  // namespace

Plugin image_plugin(std::shared_ptr<ResourceTable> r) {
    constexpr RunOn pool = RunOn::BlockingPool;
    Plugin p{"image", {}, {}};
    p.commands.push_back({"new", pool, [r](PluginContext& c, json::Object* a) { return from_rgba(r, c, a); }});
    p.commands.push_back({"from_bytes", pool, [r](PluginContext& c, json::Object* a) {
                              auto bytes = byte_array_arg(c, a, "bytes");
                              return PluginResult(json::Value(r->add(decode_image(bytes.data(), bytes.size()))));
                          }});
    p.commands.push_back({"from_path", pool, [r](PluginContext& c, json::Object* a) { return from_path(r, c, a); }});
    p.commands.push_back({"rgba", pool, [r](PluginContext& c, json::Object* a) {
                              auto image = r->get<Image>(arg<std::uint64_t>(c, a, "rid"));
                              return PluginResult(ipc::ByteBody{ByteBuffer(image->rgba.begin(), image->rgba.end())});
                          }});
    p.commands.push_back({"size", pool, [r](PluginContext& c, json::Object* a) {
                              auto image = r->get<Image>(arg<std::uint64_t>(c, a, "rid"));
                              return PluginResult(json::Value(json::Object{{"width", std::uint64_t{image->width}},
                                                                           {"height", std::uint64_t{image->height}}}));
                          }});
    return p;
}

}  // namespace velquor::shell::plugins
