#pragma once
// generate_pdf_offline: stages the HTML in the private temp folder, loads it
// in a hidden helper window for two seconds, cleans up and answers that PDF
// generation lives in the web version. It never produces a PDF.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "runtime/task.hpp"
#include "shell/app_handle.hpp"
#include "util/clock.hpp"

namespace velquor::offline_pdf {

inline constexpr const char* kNotImplemented =
    "PDF generation is not yet fully implemented for Windows. Please use the web version for PDF functionality.";

// How long the page stays loaded before its window is asked to close. The
// command waits two seconds unless the app manages this state (a test host
// on a busy machine, where a web view takes longer to start a page).
struct PreviewTiming {
    std::chrono::milliseconds shown_for{2000};
    // The clock that time is measured on; null: real time. A test host's
    // moves once its test has seen the page.
    std::shared_ptr<const Clock> clock;
};

// Always throws velquor::Error with the answer's text.
runtime::Task<void> generate_pdf_offline(shell::AppHandle app, std::string html, std::optional<std::string> file_path);

}  // namespace velquor::offline_pdf
