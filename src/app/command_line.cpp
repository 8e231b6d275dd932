#include "app/command_line.hpp"

#include <string_view>

namespace velquor::app {

CommandLine read_command_line(const std::vector<std::string>& args) {
    constexpr std::string_view kDataDirIs = "--data-dir=";
    CommandLine line;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--") {
            line.ignored.insert(line.ignored.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            break;
        }
        if (arg == "--headless") {
            line.headless = true;
        } else if (arg == "--help" || arg == "-h") {
            line.help = true;
        } else if (arg == "--version") {
            line.version = true;
        } else if (arg == "--data-dir" || arg == "--test-clock") {
            if (i + 1 >= args.size()) {
                line.malformed = true;
                break;
            }
            (arg == "--data-dir" ? line.data_dir : line.test_clock) = args[++i];
        } else if (arg == "--test-toolchain-sources") {
#ifdef VELQUOR_TEST_TOOLCHAIN_SOURCES
            if (i + 1 >= args.size()) {
                line.malformed = true;
                break;
            }
            line.test_toolchain_sources = args[++i];
#else
            line.malformed = true;  // a shipped build takes its sources from its build only
            break;
#endif
        } else if (arg.starts_with(kDataDirIs)) {
            line.data_dir = arg.substr(kDataDirIs.size());
        } else {
            line.ignored.push_back(arg);
        }
    }
    if (line.data_dir && line.data_dir->empty()) line.malformed = true;
    if (line.test_clock && !line.headless) line.malformed = true;  // never in the window
    if (line.test_toolchain_sources && !line.headless) line.malformed = true;
    return line;
}

}  // namespace velquor::app
