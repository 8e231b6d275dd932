#pragma once
// The program's own options: "--headless", "--data-dir DIR" (or
// "--data-dir=DIR"), "--help" ("-h"), "--version" and, for tests of the
// headless door only, "--test-clock FILE" and (in test builds)
// "--test-toolchain-sources FILE". Launchers add arguments of their own
// (file or URL lists, "--"); those change nothing (the window hands the
// whole list to a running instance) and are only listed in `ignored`, as is
// everything after "--".
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velquor::app {

struct CommandLine {
    bool headless = false;
    bool help = false;     // print the usage and end
    bool version = false;  // print the version and end
    std::optional<std::filesystem::path> data_dir;
    std::optional<std::filesystem::path> test_clock;
    // Tests only, and only in builds made for them: a JSON file of toolchain
    // sources, digests and trust roots (--test-toolchain-sources FILE).
    std::optional<std::filesystem::path> test_toolchain_sources;
    // An option without its value, an empty data folder, or a test clock
    // for the window.
    bool malformed = false;
    // What was not read, in the order given, for a note on standard error.
    std::vector<std::string> ignored;
};

CommandLine read_command_line(const std::vector<std::string>& args);  // without the program name

}  // namespace velquor::app
