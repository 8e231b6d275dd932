#pragma once
// The offline run: compiles and runs one source under fixed limits (compile
// 60 s, run 10 s) in a fresh folder of its own, removed afterwards, with the
// toolchains already installed. C, C++, Java, JavaScript and Python.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "runtime/task.hpp"
#include "shell/app_handle.hpp"
#include "util/json/value.hpp"

namespace velquor::offline_code_run {

struct OfflineRunResult {
    std::string stdout_text;
    std::string stderr_text;
    std::optional<std::string> compile_error;
    bool timed_out = false;
    std::uint64_t millis = 0;
};

// {"stdout", "stderr", "compile_error", "timed_out", "millis"} in this order.
json::Value to_json(const OfflineRunResult& result);

// The app runs with these; a test host on a busy machine manages its own
// (app.manage(std::make_shared<OfflineLimits>(...))).
struct OfflineLimits {
    std::chrono::steady_clock::duration compile = std::chrono::seconds(60);
    std::chrono::steady_clock::duration run = std::chrono::seconds(10);
};

// Throws velquor::Error with the learner's text ("Run isn't available for
// this language.", "COMPILER_MISSING", "The compiler isn't installed.", ...).
// Without limits, the OfflineLimits the app manages, else the defaults.
runtime::Task<OfflineRunResult> offline_code_run(shell::AppHandle app, std::string language, std::string source,
                                                 std::optional<OfflineLimits> limits = std::nullopt);

}  // namespace velquor::offline_code_run
