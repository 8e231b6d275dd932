#pragma once
// Start-up through the headless door: the same core as the window, driven
// by JSON lines on standard input and output.
#include <chrono>
#include <filesystem>
#include <optional>

#include "app/setup_hook.hpp"

namespace velquor::app {

struct HeadlessOptions {
    std::optional<std::filesystem::path> data_dir;  // instead of the usual app data folder
    // Tests only: the app's clock reads its times from this file (FileClock).
    // Only this door takes it; the window never does.
    std::optional<std::filesystem::path> test_clock;
    // Tests only: the bound of every wait for another instance's lock.
    std::optional<std::chrono::milliseconds> test_lock_wait;
    // Test hosts only; the shipped program never sets them.
    SetupOverrides setup;
    // Tests only: toolchain sources read from this JSON file replace the
    // built-in ones (bundled_compilers::read_toolchain_sources).
    std::optional<std::filesystem::path> test_toolchain_sources;
};

// Runs until the end of input (or a stop signal) and the orderly exit;
// returns the process status.
int run_headless(const HeadlessOptions& options, int in_fd, int out_fd);

}  // namespace velquor::app
