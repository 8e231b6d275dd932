#pragma once
// Addresses and limits of the online-test requests. The app runs with the
// defaults; tests register their own as a managed state:
//
//   app.manage(std::make_shared<OnlineTestsSettings>(OnlineTestsSettings{.probe_url = origin.url("/")}));
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "shell/app_handle.hpp"
#include "util/clock.hpp"

namespace velquor::online_tests {

struct OnlineTestsSettings {
    // Any answer from here, whatever its status, means the machine is online.
    std::string probe_url = "https://www.google.com/";
    std::chrono::milliseconds probe_limit{3000};
    // The school's server: a connection must be made in time, the answer may
    // not stall, and the whole of it must be in within the total, which is
    // what a learner waits at most for a server that drips its answer. A
    // list near its cap takes 0.7 MiB/s, as a company's keys do.
    std::chrono::milliseconds server_connect_limit{30'000};
    std::chrono::milliseconds server_stall_limit{30'000};
    std::chrono::milliseconds server_total_limit{90'000};
    // The largest tests list read: far past any school's, and the answer is
    // held whole while its records are read.
    std::uint64_t tests_max_bytes = 64ull << 20;
    // The largest tests list written, in the answer and the cache file, and
    // the largest cache file read. Each test is written with all its
    // fields, so a server leaving most out could make the list many times
    // its text; a school's whole list written out is far below this.
    std::uint64_t tests_answer_max_bytes = 64ull << 20;
    // Test images and school logos: the whole request, and the largest body kept.
    std::chrono::milliseconds image_limit{30'000};
    std::uint64_t image_max_bytes = 64ull << 20;
    // Trust roots in place of the system's (tests only).
    std::optional<std::filesystem::path> ca_file;
    // The clock the probe's and the tests list's limits are measured on
    // (the connect limit aside); null: real time. A test moves its own past
    // a limit instead of waiting one out.
    std::shared_ptr<const Clock> clock;
};

// "64 MiB", or the bytes when that is no whole number of MiB.
std::string limit_text(std::uint64_t bytes);

// The registered settings, else the defaults.
OnlineTestsSettings online_tests_settings(const shell::AppHandle& app);

}  // namespace velquor::online_tests
