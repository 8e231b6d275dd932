#pragma once
// The program's own options: "--headless", "--data-dir DIR" (or
// "--data-dir=DIR"), "--help" ("-h"), "--version", "--self-check"
// (app/self_check.hpp) and, for tests of the
// headless door of test builds only, "--test-clock FILE",
// "--test-lock-wait MS" and "--test-toolchain-sources FILE" (a shipped build
// answers them as unknown options). Launchers add arguments of their own
// (file or URL lists, "--"); those change nothing (the window hands the
// whole list to a running instance) and are only listed in `ignored`, as is
// everything after "--".
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velquor::app {

struct CommandLine {
    bool headless = false;
    bool help = false;     // print the usage and end
    bool version = false;  // print the version and end
    bool self_check = false;  // prove this build runs here, print the version and end
    std::optional<std::filesystem::path> data_dir;
    std::optional<std::filesystem::path> test_clock;
    // Tests only, with the test clock: how long a lock another instance
    // holds is waited for, in milliseconds (--test-lock-wait MS).
    std::optional<std::chrono::milliseconds> test_lock_wait;
    // Tests only, and only in builds made for them: a JSON file of toolchain
    // sources, digests and trust roots (--test-toolchain-sources FILE).
    std::optional<std::filesystem::path> test_toolchain_sources;
    // An option without its value, an empty data folder, a test option for
    // the window or one this build does not take; `fault` names the first
    // ("--test-clock needs a FILE", "unknown option --test-clock").
    bool malformed = false;
    std::string fault;
    // What was not read, in the order given, for a note on standard error.
    std::vector<std::string> ignored;
};

// Which test options a build takes: test builds (VELQUOR_TEST_CLOCK, which
// brings --test-lock-wait too, VELQUOR_TEST_TOOLCHAIN_SOURCES) take them, a
// shipped one neither.
struct TestOptionsBuilt {
    bool test_clock = false;
    bool test_toolchain_sources = false;
};
TestOptionsBuilt test_options_of_this_build();

// args without the program name.
CommandLine read_command_line(const std::vector<std::string>& args,
                              TestOptionsBuilt built = test_options_of_this_build());

}  // namespace velquor::app
