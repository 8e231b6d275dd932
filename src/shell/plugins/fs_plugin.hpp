#pragma once
// The file plug-in: the front end's file access, limited to the file scope
// of the access rules (the data folder without the app's protected
// folders). Every path a command touches is checked first; a refused one
// fails with "forbidden path: <path>" and nothing is read or changed.
#include <memory>

#include "shell/plugins/plugin.hpp"
#include "shell/plugins/resource_table.hpp"

namespace velquor::shell::plugins {

// "fs": path commands (exists, stat, lstat, read_dir, read_file,
// read_text_file, write_file, write_text_file, mkdir, remove, rename,
// copy_file, truncate, size) and open-file commands (open, create, read,
// write, seek, fstat, ftruncate, read_text_file_lines(_next)), and watch /
// unwatch, whose changes reach the page as the event it names.
Plugin fs_plugin(std::shared_ptr<ResourceTable> resources);

// "resources": close.
Plugin resources_plugin(std::shared_ptr<ResourceTable> resources);

}  // namespace velquor::shell::plugins
