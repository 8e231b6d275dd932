/*
 * Turns the argument list into a CommandLine in one left-to-right pass, then checks the rules that
 * span several options. Faults are not thrown: the first one ends the pass and stays in the
 * result, so a caller has to look at malformed before using the other fields. Arguments that match
 * no option are collected, not refused. Which test options exist comes in as a parameter, by
 * default from the build's macros.
 */
#include "app/command_line.hpp"

#include <charconv>
#include <string_view>

namespace velquor::app {

TestOptionsBuilt test_options_of_this_build() {
    TestOptionsBuilt built;
#ifdef VELQUOR_TEST_CLOCK
    built.test_clock = true;
#endif
#ifdef VELQUOR_TEST_TOOLCHAIN_SOURCES
    built.test_toolchain_sources = true;
#endif
    return built;
}

CommandLine read_command_line(const std::vector<std::string>& args, TestOptionsBuilt built) {
    constexpr std::string_view kDataDirIs = "--data-dir=";
    CommandLine line;
    const auto fail = [&line](std::string fault) {
        line.malformed = true;
        // The checks after the loop can fail again, and the earliest text is kept: "--test-clock f
        // --data-dir=" reports the empty folder, not the absent --headless.
        if (line.fault.empty()) line.fault = std::move(fault);
    };
    for (std::size_t i = 0; i < args.size() && !line.malformed; ++i) {
        const std::string& arg = args[i];
        if (arg == "--") {
            line.ignored.insert(line.ignored.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            break;
        }
        // A shipped build takes neither its clocks nor its toolchain sources
        // from outside: there the test options are no options at all.
        const bool test_option = arg == "--test-clock" || arg == "--test-toolchain-sources";
        if (test_option && !(arg == "--test-clock" ? built.test_clock : built.test_toolchain_sources)) {
            fail("unknown option " + arg);
        } else if (arg == "--test-lock-wait") {
            // A time limit, so it comes with the test clock.
            std::int64_t ms = -1;
            const std::string* value = i + 1 < args.size() ? &args[++i] : nullptr;
            // ms keeps its -1 unless a number is stored, so an empty value and one too large for
            // 64 bits both fail on ms < 0, while "12x" fails because parsing stops short of the
            // end.
            if (!built.test_clock) {
                fail("unknown option " + arg);
            } else if (!value ||
                       std::from_chars(value->data(), value->data() + value->size(), ms).ptr !=
                           value->data() + value->size() ||
                       ms < 0) {
                fail(arg + " needs a number of milliseconds");
            } else {
                line.test_lock_wait = std::chrono::milliseconds(ms);
            }
        } else if (arg == "--headless") {
            line.headless = true;
        } else if (arg == "--help" || arg == "-h") {
            line.help = true;
        } else if (arg == "--version") {
            line.version = true;
        } else if (arg == "--self-check") {
            line.self_check = true;
        } else if (arg == "--data-dir" || test_option) {
            if (i + 1 >= args.size()) {
                fail(arg + (arg == "--data-dir" ? " needs a DIR" : " needs a FILE"));
                break;
            }
            auto& value = arg == "--data-dir" ? line.data_dir
                          : arg == "--test-clock" ? line.test_clock
                                                  : line.test_toolchain_sources;
            // The next argument is taken as it stands, even one that starts with dashes:
            // "--data-dir --headless" names a folder and leaves headless false.
            value = args[++i];
        } else if (arg.starts_with(kDataDirIs)) {
            line.data_dir = arg.substr(kDataDirIs.size());
        } else {
            line.ignored.push_back(arg);
        }
    }
    if (line.data_dir && line.data_dir->empty()) fail("--data-dir needs a DIR");
    // Never in the window.
    if (line.test_clock && !line.headless) fail("--test-clock needs --headless");
    // Tested once the pass is over, so --headless may come before or after the option that needs
    // it.
    if (line.test_toolchain_sources && !line.headless) fail("--test-toolchain-sources needs --headless");
    if (line.test_lock_wait && !line.headless) fail("--test-lock-wait needs --headless");
    return line;
}

}  // namespace velquor::app
