// The app as shipped, with the window self-test page as its front end. The
// lab scheme's answers are also written to standard error, so the test can
// see what reached the web view for the lab frame. The window comes from the
// build's window module, as in the shipped program.
#include <csignal>
#include <cstdio>

#include "app/open_window.hpp"
#include "config/asset_table_data.hpp"
#include "config/front_end_assets.hpp"
#include "shell/uri_scheme.hpp"

namespace velquor::testing {
const config::AssetTableData& window_test_front_end_table() noexcept;
}

int main(int argc, char** argv) {
    using namespace velquor;
    std::signal(SIGPIPE, SIG_IGN);
    app::WindowOptions options;
    options.argv.assign(argv, argv + argc);
    app::WindowStart start;
    start.build_context = [] {
        app::AppContext context = app::build_app_context();
        context.assets = config::FrontEndAssets(testing::window_test_front_end_table());
        return context;
    };
    start.serve_labs = [](const shell::AppHandle& app, const shell::SchemeRequest& request) {
        shell::SchemeResponse answer = app::serve_lab_scheme(app, request);
        std::fprintf(stderr, "lab-answer %s %d %zu\n", shell::scheme_request_path(request.uri).c_str(), answer.status,
                     answer.body.size());
        std::fflush(stderr);
        return answer;
    };
    return app::open_window(options, start, std::filesystem::path(VELQUOR_WINDOW_MODULE));
}
