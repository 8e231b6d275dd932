/*
 * Edits the text of a Python path file in memory: path_file_lines cuts it into lines,
 * with_site_packages turns commented site imports on or appends one, and the lines are joined
 * again.
 */
#include "modules/bundled_compilers/python_path_file.hpp"

#include <vector>

#include "util/ascii_text.hpp"

namespace velquor::bundled_compilers {
namespace {

std::vector<std::string> path_file_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string line(text.substr(start, end - start));
        // A "\r" is dropped only before a line feed; one that ends the text stays in its line.
        if (!line.empty() && line.back() == '\r' && end < text.size()) line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

}  // namespace

SitePackagesEdit with_site_packages(std::string_view text) {
    SitePackagesEdit edit;
    std::vector<std::string> lines = path_file_lines(text);
    bool site = false;
    for (std::string& line : lines) {
        // Trimming is for the comparison alone; a line that already imports site keeps its spaces.
        const std::string_view t = trim_ascii_space(line);
        if (t == "#import site") {
            line = "import site";
            site = true;
            ++edit.uncommented;
        } else if (t == "import site") {
            site = true;
        }
    }
    // Empty text gives no lines, so the result is then just "import site".
    if (!site) {
        lines.emplace_back("import site");
        edit.added = true;
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) edit.text += '\n';
        edit.text += lines[i];
    }
    return edit;
}

}  // namespace velquor::bundled_compilers
