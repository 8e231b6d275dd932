// A learner's program that prints 1 KiB lines as fast as it can, in the real
// window: the app's memory stays bounded while the page takes the output at
// its own pace, every line the page got is in order, commands are answered
// during the flood, and terminate_process ends the program in time.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "fixtures/eventually.hpp"
#include "fixtures/temp_dir.hpp"
#include "fixtures/toolchains.hpp"
#include "process_gone.hpp"
#include "util/json/reader.hpp"
#include "util/json/value.hpp"
#include "util/json/writer.hpp"
#include "window_app_process.hpp"
#include "xvfb_display.hpp"

// Named: the unity build joins this file with the other window tests.
namespace velquor::testing::window_flood {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kStartLimit = 120s;
constexpr auto kFloodFor = 10s;
// How much the resident memory may grow over the flood: of the app itself
// (about 320 MB at the start in the sanitizer build), and of the app with
// WebKit's processes (about 620 MB), which hold what waits for the page;
// unpaced, the latter grew by 40 MB a second. What remains is the page's
// garbage, collected in its own time.
constexpr long kAppGrowthKib = 100 * 1024;
constexpr long kTreeGrowthKib = 300 * 1024;
constexpr double kTerminateWithinMs = 2000;
constexpr int kLineLength = 1024;

const std::string kFlood =
    "import os, sys\n"
    "print(os.getpid())\n"
    "i = 0\n"
    "while True:\n"
    "    sys.stdout.write('%08d ' % i + 'x' * " + std::to_string(kLineLength - 10) + " + '\\n')\n"
    "    i += 1\n";

// VmRSS of a process, in KiB; 0 once it is gone.
long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string key; status >> key;) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

// The process and everything it started (WebKit's web and network
// processes, the learner's program).
long tree_resident_kib(pid_t pid) {
    long kib = resident_kib(pid);
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream children(task.path() / "children");
        for (pid_t child; children >> child;) kib += tree_resident_kib(child);
    }
    return kib;
}

// The file is there; false once the app has ended without it.
bool wait_for_file(const fs::path& file, std::chrono::milliseconds limit, WindowAppProcess& app) {
    return velquor::testing::eventually([&] { return fs::exists(file) || !app.running(); }, limit, 100ms) &&
           fs::exists(file);
}

const json::Value& at(const json::Value& v, std::string_view key) {
    static const json::Value missing;
    const json::Value* found = v.find(key);
    return found ? *found : missing;
}

TEST(WindowDoor, APrintLoopIsPacedToThePageAndTerminateStillEndsIt) {
    TempDir tmp;
    XvfbDisplay x;
    const fs::path data = tmp / "xdg-data" / "app.velquor.desk";
    fs::create_directories(data);
    install_fixture_toolchains(data, {"python"});
    json::Object plan{{"code", kFlood}, {"lineLength", kLineLength}, {"busyAfterLines", 2000}, {"busyMs", 1000},
                      {"eventMs", 2}};
    write_file(data / "selftest-flood.json", json::write(json::Value(std::move(plan))));

    // The sanitizer keeps freed memory aside (256 MB by default) to catch
    // late reads; that is not memory the app holds, so it is kept small here.
    const fs::path program = tmp / "velquor-small-quarantine";
    write_file(program, "#!/bin/sh\nASAN_OPTIONS=\"$ASAN_OPTIONS:quarantine_size_mb=16\" exec '" +
                            std::string(VELQUOR_WINDOW_TEST_APP) + "' \"$@\"\n");
    fs::permissions(program, fs::perms::owner_all);
    WindowAppProcess app(tmp.path(), x.name(), "", program);
    ASSERT_TRUE(wait_for_file(data / "selftest-flooding", kStartLimit, app)) << app.stderr_text();
    const long app_start = resident_kib(app.pid()), tree_start = tree_resident_kib(app.pid());
    long app_peak = app_start, tree_peak = tree_start;
    for (auto until = Clock::now() + kFloodFor; Clock::now() < until;) {
        app_peak = std::max(app_peak, resident_kib(app.pid()));
        tree_peak = std::max(tree_peak, tree_resident_kib(app.pid()));
        std::this_thread::sleep_for(50ms);
    }
    write_file(data / "selftest-flood-stop", "");
    ASSERT_TRUE(wait_for_file(data / "selftest-flood-seen.json", 60s, app)) << app.stderr_text();
    const json::Value seen = json::parse(read_file(data / "selftest-flood-seen.json"));
    std::cout << "flood: the app " << app_start / 1024 << " -> peak " << app_peak / 1024 << " MiB, with WebKit's "
              << tree_start / 1024 << " -> peak " << tree_peak / 1024 << " MiB; lines "
              << json::write(at(seen, "linesAtStop")) << "; terminate answered in "
              << json::write(at(seen, "terminateMs")) << " ms\n";

    EXPECT_TRUE(at(at(seen, "start"), "ok").is_null()) << json::write(seen);
    EXPECT_LT(app_peak - app_start, kAppGrowthKib);
    EXPECT_LT(tree_peak - tree_start, kTreeGrowthKib);
    // The flood did flow, every line whole and in order, and it ended with
    // terminate (which tells no exit).
    EXPECT_GT(at(seen, "linesAtStop").number_as_f64(), 2000) << json::write(seen);
    EXPECT_TRUE(at(seen, "outOfOrder").is_null()) << json::write(at(seen, "outOfOrder"));
    EXPECT_TRUE(at(at(seen, "terminate"), "ok").is_null()) << json::write(seen);
    EXPECT_LT(at(seen, "terminateMs").number_as_f64(), kTerminateWithinMs);
    EXPECT_FALSE(at(seen, "exitSeen").as_bool());
    const json::Value& pid = at(seen, "pid");
    ASSERT_TRUE(pid.is_number()) << json::write(seen);
    EXPECT_TRUE(process_gone(static_cast<pid_t>(pid.number_as_f64())));
    // The page's commands were answered while the flood ran.
    int answered = 0;
    for (const json::Value& c : at(seen, "commands").as_array()) {
        EXPECT_EQ(at(c, "answer").find("err"), nullptr) << json::write(c);
        ++answered;
    }
    EXPECT_GT(answered, 10) << json::write(at(seen, "commands"));
}

}  // namespace
}  // namespace velquor::testing::window_flood
