#pragma once
// The program's own options: "--headless", "--data-dir DIR" (or
// "--data-dir=DIR") and, for tests of the headless door only, "--test-clock
// FILE" and (in test builds) "--test-toolchain-sources FILE". Launchers add arguments of their own (file or URL
// lists, "--"); those are left alone for the window, which hands the whole
// list to a running instance, and nothing after "--" is read.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velquor::app {

struct CommandLine {
    bool headless = false;
    std::optional<std::filesystem::path> data_dir;
    std::optional<std::filesystem::path> test_clock;
    // Tests only, and only in builds made for them: a JSON file of toolchain
    // sources, digests and trust roots (--test-toolchain-sources FILE).
    std::optional<std::filesystem::path> test_toolchain_sources;
    // An option without its value, an empty data folder, or a test clock
    // for the window.
    bool malformed = false;
};

CommandLine read_command_line(const std::vector<std::string>& args);  // without the program name

}  // namespace velquor::app
