#pragma once
// Addresses and limits of the online-test requests. The app runs with the
// defaults; tests register their own as a managed state:
//
//   app.manage(std::make_shared<OnlineTestsSettings>(OnlineTestsSettings{.probe_url = origin.url("/")}));
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "shell/app_handle.hpp"

namespace velquor::online_tests {

struct OnlineTestsSettings {
    // Any answer from here, whatever its status, means the machine is online.
    std::string probe_url = "https://www.google.com/";
    std::chrono::milliseconds probe_limit{3000};
    // The school's server: no limit on the whole request, but a connection
    // must be made in time and the answer may not stall.
    std::chrono::milliseconds server_connect_limit{30'000};
    std::chrono::milliseconds server_stall_limit{120'000};
    // The largest tests list read: far past any school's, and the answer is
    // held whole while its records are read.
    std::uint64_t tests_max_bytes = 64ull << 20;
    // Test images and school logos: the whole request, and the largest body kept.
    std::chrono::milliseconds image_limit{30'000};
    std::uint64_t image_max_bytes = 64ull << 20;
    // Trust roots in place of the system's (tests only).
    std::optional<std::filesystem::path> ca_file;
};

// The registered settings, else the defaults.
OnlineTestsSettings online_tests_settings(const shell::AppHandle& app);

}  // namespace velquor::online_tests
