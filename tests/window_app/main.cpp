// The app as shipped, with the window self-test page as its front end. The
// lab scheme's answers are also written to standard error, so the test can
// see what reached the web view for the lab frame. Helper windows are
// watched: each loaded page's picture goes to "helper-<label>.png" in the
// working folder, with a line on standard error, and so do each title a
// page takes and each window's end. The offline PDF page stays up longer than the app's two seconds: a
// web view on a busy machine takes more than that to start a page (or, when
// the test asks, until the test has seen it). The
// window comes from the build's window module, as in the shipped
// program.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "app/new_build_start.hpp"
#include "app/open_window.hpp"
#include "config/asset_table_data.hpp"
#include "config/front_end_assets.hpp"
#include "modules/offline_pdf/offline_pdf.hpp"
#include "ipc/uri_scheme.hpp"
#include "shell/plugins/tray_view.hpp"
#include "util/log/install.hpp"
#include "util/manual_clock.hpp"

namespace velquor::testing {
const config::AssetTableData& window_test_front_end_table() noexcept;
}

int main(int argc, char** argv) {
    using namespace velquor;
    if (const auto status = app::run_update_watcher_if_asked(argc, argv)) return *status;
    std::signal(SIGPIPE, SIG_IGN);
    app::WindowOptions options;
    options.argv.assign(argv, argv + argc);
    app::WindowStart start;
    start.build_context = [] {
        app::AppContext context = app::build_app_context();
        context.assets = config::FrontEndAssets(testing::window_test_front_end_table());
        return context;
    };
    start.serve_labs = [](const shell::AppHandle& app, const ipc::SchemeRequest& request) {
        ipc::SchemeResponse answer = app::serve_lab_scheme(app, request);
        std::fprintf(stderr, "lab-answer %s %d %zu\n", ipc::scheme_request_path(request.uri).c_str(), answer.status,
                     answer.body.size());
        std::fflush(stderr);
        return answer;
    };
    start.helper_windows.loaded = [](const std::string& label, std::string png) {
        const std::string file = "helper-" + label + ".png";
        std::ofstream(file, std::ios::binary) << png;
        std::fprintf(stderr, "helper-loaded %s %s\n", label.c_str(), file.c_str());
        std::fflush(stderr);
    };
    start.helper_windows.titled = [](const std::string& label, const std::string& title) {
        std::fprintf(stderr, "helper-title %s %s\n", label.c_str(), title.c_str());
        std::fflush(stderr);
    };
    start.helper_windows.gone = [](const std::string& label) {
        std::fprintf(stderr, "helper-gone %s\n", label.c_str());
        std::fflush(stderr);
    };
    // When a test asks, the PDF page's time runs only once the file it names
    // exists (the test has seen the page): a busy machine can take longer
    // than any fixed time to start it.
    std::shared_ptr<ManualClock> preview_clock;
    if (const char* until = std::getenv("VELQUOR_TEST_PDF_SHOWN_UNTIL")) {
        preview_clock = std::make_shared<ManualClock>();
        std::thread([clock = preview_clock, file = std::filesystem::path(until)] {
            while (!std::filesystem::exists(file)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            for (;;) {
                if (clock->watch_count() > 0) clock->advance_ms(VELQUOR_TEST_PDF_SHOWN_MS);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }).detach();
    }
    start.set_up_more = [preview_clock](const shell::AppHandle& app) {
        app.manage(std::make_shared<offline_pdf::PreviewTiming>(
            offline_pdf::PreviewTiming{std::chrono::milliseconds(VELQUOR_TEST_PDF_SHOWN_MS), preview_clock}));
        // The tray icon's wait and tries, when a test asks; its log lines
        // then reach the log file too.
        if (const char* wait = std::getenv("VELQUOR_TEST_TRAY_WAIT_MS")) {
            shell::plugins::TrayRegisterLimits limits;
            limits.wait = std::chrono::milliseconds(std::atoll(wait));
            if (const char* repairs = std::getenv("VELQUOR_TEST_TRAY_REPAIRS"))
                limits.repairs = static_cast<unsigned>(std::atoi(repairs));
            app.manage(std::make_shared<shell::plugins::TrayRegisterLimits>(limits));
            log::set_filter(log::current_filter().set("app_lib::shell::tray", log::Level::Info));
        }
    };
    // Shorter bounds of an unconfirmed build's start, when a test asks.
    if (const char* limit = std::getenv("VELQUOR_TEST_ANSWER_LIMIT_MS"))
        start.update_watch.limits.answer = std::chrono::milliseconds(std::atoll(limit));
    if (const char* limit = std::getenv("VELQUOR_TEST_LOAD_LIMIT_MS"))
        start.update_watch.limits.load = std::chrono::milliseconds(std::atoll(limit));
    // A front end with no page: the window shows, nothing ever asks.
    if (std::getenv("VELQUOR_TEST_NO_PAGE"))
        start.build_context = [] {
            app::AppContext context = app::build_app_context();
            context.assets = config::FrontEndAssets();
            return context;
        };
    if (const char* folder = std::getenv("VELQUOR_TEST_UPDATE_LOCK_DIR")) start.update_watch.lock_folder = folder;
    // A log-out in the first moment a watcher runs (at a restart, as the
    // program is run), when a test asks.
    if (std::getenv("VELQUOR_TEST_QUIT_AS_WATCHED")) start.update_watch.watcher_started = [] { ::raise(SIGTERM); };
    app::watch_this_window_start(options.argv, start.update_watch);
    // A build whose window module crashes as it loads, when a test asks.
    if (std::getenv("VELQUOR_TEST_CRASH_AT_START")) std::abort();
    // A window module whose start never returns, while the update named in
    // the file is unconfirmed, when a test asks.
    if (const char* record = std::getenv("VELQUOR_TEST_HANG_WHILE_UPDATE"))
        while (std::filesystem::exists(record)) std::this_thread::sleep_for(std::chrono::seconds(1));
    // A start as slow to its page as a heavily loaded machine makes it.
    if (const char* slow = std::getenv("VELQUOR_TEST_SLOW_START_MS"))
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoll(slow)));
    return app::note_start_status(app::open_window(options, start, std::filesystem::path(VELQUOR_WINDOW_MODULE)));
}
