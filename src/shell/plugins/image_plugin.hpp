#pragma once
// The image plug-in: pictures the front end hands to the shell (menu and tray
// icons), held as resources of straight RGBA pixels.
#include <cstdint>
#include <memory>
#include <vector>

#include "shell/plugins/plugin.hpp"
#include "shell/plugins/resource_table.hpp"

namespace velquor::shell::plugins {

struct Image : Resource {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
};

// "image": new {rgba, width, height}, from_bytes {bytes} (PNG, ICO or JPEG),
// from_path {path} (such a picture inside the file scope) -> rid; rgba {rid} -> bytes; size
// {rid} -> {"width", "height"}.
Plugin image_plugin(std::shared_ptr<ResourceTable> resources);

}  // namespace velquor::shell::plugins
