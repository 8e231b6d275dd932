#include "modules/offline_pdf/offline_pdf.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "net/whatwg_url.hpp"
#include "platform/private_dir.hpp"
#include "runtime/sleep.hpp"
#include "shell/helper_windows.hpp"
#include "util/error.hpp"
#include "util/fd_io.hpp"
#include "util/open_regular_nofollow.hpp"
#include "util/os_error.hpp"
#include "util/quoted_path.hpp"

namespace velquor::offline_pdf {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::int64_t unix_seconds() {
    // A clock set before 1970 counts negative seconds; these become 0, so names built from the
    // result hold no minus sign.
    const auto s =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return s < 0 ? 0 : s;
}

// Trace lines for a console, not log records. Standard error: the headless
// door speaks its protocol on standard output.
void trace(const std::string& line) {
    std::fputs((line + "\n").c_str(), stderr);
    std::fflush(stderr);
}

// A new file only this user can read; an existing name is never reused.
void write_new_file(const fs::path& path, const std::string& bytes) {
    UniqueFd fd = create_new_nofollow(path);
    if (!fd) throw Error("Failed to write HTML file: " + last_os_error_text());
    const int err = write_all_and_sync(
        fd.get(), std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (err != 0) throw Error("Failed to write HTML file: " + write_failure_text(err));
}

}  // namespace

// Parameters are taken by value so that the coroutine frame owns them; a reference could dangle
// during the wait.
runtime::Task<void> generate_pdf_offline(shell::AppHandle app, std::string html, std::optional<std::string>) {
    trace("📄 [PDF] Generating PDF from HTML...");
    fs::path temp;
    try {
        temp = app.folders().temp_dir;
        platform::ensure_private_shared_dir(temp);
    } catch (const Error& e) {
        throw Error("Failed to write HTML file: " + e.context());
    }
    const fs::path file = temp / ("pdf_" + std::to_string(unix_seconds()) + ".html");
    write_new_file(file, html);
    trace("📄 [PDF] HTML written to: " + quoted_path(file));

    const std::string label = "pdf-generator-" + std::to_string(unix_seconds());
    const std::string url = "file://" + file.string();
    std::shared_ptr<shell::HelperWindows> windows = app.state<shell::HelperWindows>();
    // Both checks and the open itself throw into one handler, so each cause gets the same prefix
    // and reaches the removal of the staged file.
    std::string failure;
    try {
        if (!net::parse_whatwg_url(url)) throw Error("the file's address is not a URL");
        if (!windows) throw Error("this run has no desktop window");
        windows->open(label, url, false);
    } catch (const Error& e) {
        failure = "Failed to create window: " + e.context();
    }
    if (!failure.empty()) {
        // The staged page holds the learner's document: it does not stay behind.
        ::unlink(file.c_str());
        throw Error(failure);
    }
    // Held in the frame across the wait, so the clock stays alive even if the app drops this state
    // meanwhile.
    const std::shared_ptr<PreviewTiming> timing = app.state<PreviewTiming>();
    const std::chrono::milliseconds shown_for = timing ? timing->shown_for : PreviewTiming{}.shown_for;
    if (timing && timing->clock) co_await runtime::sleep(*timing->clock, shown_for);
    else co_await runtime::sleep(shown_for);
    ::unlink(file.c_str());
    // A failed close is swallowed, whatever its type; otherwise it would replace the answer thrown
    // next.
    try {
        windows->close(label);
    } catch (...) {
    }
    throw Error(kNotImplemented);
}

}  // namespace velquor::offline_pdf
