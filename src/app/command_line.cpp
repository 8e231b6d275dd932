#include "app/command_line.hpp"

#include <string_view>

namespace velquor::app {

CommandLine read_command_line(const std::vector<std::string>& args) {
    constexpr std::string_view kDataDirIs = "--data-dir=";
    CommandLine line;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") break;
        if (arg == "--headless") {
            line.headless = true;
        } else if (arg == "--data-dir" || arg == "--test-clock") {
            if (i + 1 >= args.size()) {
                line.malformed = true;
                break;
            }
            (arg == "--data-dir" ? line.data_dir : line.test_clock) = args[++i];
        } else if (arg.starts_with(kDataDirIs)) {
            line.data_dir = arg.substr(kDataDirIs.size());
        }
    }
    if (line.data_dir && line.data_dir->empty()) line.malformed = true;
    if (line.test_clock && !line.headless) line.malformed = true;  // never in the window
    return line;
}

}  // namespace velquor::app
