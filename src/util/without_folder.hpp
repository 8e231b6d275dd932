#pragma once
// A tool's message about files it was shown in a folder of ours, told
// without that folder: "<folder>/lib/x.so: cannot open" reads "lib/x.so:
// cannot open". For messages about a build checked somewhere other than
// where it will run, whose folder means nothing to the reader.
#include <filesystem>
#include <string>

namespace velquor {

// `text` with every "<folder>/" taken out. A longer name that merely starts
// with the folder's ("<folder>2/x") stays.
std::string without_folder(std::string text, const std::filesystem::path& folder);

}  // namespace velquor
