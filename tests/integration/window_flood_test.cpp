// A learner's program that prints 1 KiB lines as fast as it can, in the real
// window: the app's memory stays bounded while the page takes the output at
// its own pace, every line the page got is in order, commands are answered
// during the flood, and terminate_process ends the program in time.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "fixtures/temp_dir.hpp"
#include "fixtures/toolchains.hpp"
#include "process_gone.hpp"
#include "util/json/reader.hpp"
#include "util/json/value.hpp"
#include "util/json/writer.hpp"
#include "window_app_process.hpp"
#include "xvfb_display.hpp"

namespace velquor::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kStartLimit = 120s;
constexpr auto kFloodFor = 10s;
// The app alone idles at about 150 MB in the sanitizer build; unpaced, this
// flood took it past 700 MB within seconds.
constexpr long kResidentBoundKib = 300 * 1024;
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

bool wait_for_file(const fs::path& file, std::chrono::milliseconds limit, WindowAppProcess& app) {
    for (auto deadline = Clock::now() + limit; !fs::exists(file);) {
        if (Clock::now() > deadline || !app.running()) return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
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
    json::Object plan{{"code", kFlood}, {"lineLength", kLineLength}, {"busyAfterLines", 2000}, {"busyMs", 1000}};
    write_file(data / "selftest-flood.json", json::write(json::Value(std::move(plan))));

    WindowAppProcess app(tmp.path(), x.name());
    ASSERT_TRUE(wait_for_file(data / "selftest-flooding", kStartLimit, app)) << app.stderr_text();
    long peak = 0;
    for (auto until = Clock::now() + kFloodFor; Clock::now() < until;) {
        peak = std::max(peak, resident_kib(app.pid()));
        std::this_thread::sleep_for(50ms);
    }
    write_file(data / "selftest-flood-stop", "");
    ASSERT_TRUE(wait_for_file(data / "selftest-flood-seen.json", 60s, app)) << app.stderr_text();
    const json::Value seen = json::parse(read_file(data / "selftest-flood-seen.json"));
    std::cout << "flood: peak resident " << peak / 1024 << " MiB (bound " << kResidentBoundKib / 1024
              << " MiB), lines " << json::write(at(seen, "linesAtStop")) << ", terminate answered in "
              << json::write(at(seen, "terminateMs")) << " ms\n";

    EXPECT_TRUE(at(at(seen, "start"), "ok").is_null()) << json::write(seen);
    EXPECT_LT(peak, kResidentBoundKib);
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
}  // namespace velquor::testing
