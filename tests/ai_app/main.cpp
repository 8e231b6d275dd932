// The headless door as shipped, but with the assistant's download list, its
// signing key and the TLS roots taken from the environment, so the AI and
// speech commands can be driven against a loopback origin. Test use only:
// the shipped program takes all three from its build.
//   VELQUOR_TEST_AI_MANIFEST_URL  the list's address (its signature: + ".sig")
//   VELQUOR_TEST_AI_PUBKEY        base64 of the minisign public-key file
//   VELQUOR_TEST_AI_CA_FILE       PEM roots trusted instead of the system's
//   VELQUOR_TEST_AI_WATCHDOG_MS   the idle watchdog's pause between rounds
//   VELQUOR_TEST_AI_CHAT_{TEMPLATE,HEAD,PIECE,DISPLACE}_MS   the chat's waits
//   VELQUOR_TEST_AI_EARLY_EXIT_MS  how soon an exit counts as "during start-up"
//   VELQUOR_TEST_SPEECH_LIMIT_MS   how long one transcription may run
//   VELQUOR_TEST_DATA_FOLDER_OWNER the user id the data folder must belong to
//   VELQUOR_TEST_COMPILE_LIMIT_MS, VELQUOR_TEST_RUN_LIMIT_MS   a learner's
//                                  compile and run limits (batch and offline)
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/command_line.hpp"
#include "app/run_headless.hpp"
#include "modules/ai_runtime/ai_runtime.hpp"
#include "modules/ai_server/ai_server.hpp"
#include "modules/languages/runner.hpp"
#include "modules/offline_code_run/offline_code_run.hpp"
#include "util/error.hpp"

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

}  // namespace

int main(int argc, char** argv) {
    using namespace velquor;
    std::signal(SIGPIPE, SIG_IGN);
    try {
        const app::CommandLine line = app::read_command_line({argv + 1, argv + argc});
        if (line.malformed || !line.headless) {
            std::fputs("usage: velquor_ai_test_host --headless [--test-clock FILE] [--data-dir DIR]\n", stderr);
            return 2;
        }
        app::HeadlessOptions options;
        options.data_dir = line.data_dir;
        options.test_clock = line.test_clock;
        options.setup.ai_settings = [](ai_runtime::AiRuntimeSettings& s) {
            if (auto url = env("VELQUOR_TEST_AI_MANIFEST_URL"); !url.empty()) s.manifest_url = url;
            if (auto key = env("VELQUOR_TEST_AI_PUBKEY"); !key.empty()) {
                json::Object updater;
                updater.insert_or_assign("pubkey", json::Value(key));
                s.plugins.insert_or_assign("updater", json::Value(std::move(updater)));
            }
            if (auto ca = env("VELQUOR_TEST_AI_CA_FILE"); !ca.empty()) s.ca_file = ca;
        };
        options.setup.server_settings = [](ai_server::AiServerSettings& s) {
            if (auto ms = env("VELQUOR_TEST_AI_WATCHDOG_MS"); !ms.empty())
                s.watchdog_period = std::chrono::milliseconds(std::stol(ms));
            const std::pair<const char*, std::chrono::milliseconds*> chat_waits[] = {
                {"VELQUOR_TEST_AI_CHAT_TEMPLATE_MS", &s.chat.template_limit},
                {"VELQUOR_TEST_AI_CHAT_HEAD_MS", &s.chat.head_limit},
                {"VELQUOR_TEST_AI_CHAT_PIECE_MS", &s.chat.piece_limit},
                {"VELQUOR_TEST_AI_CHAT_DISPLACE_MS", &s.chat.displace_wait},
                {"VELQUOR_TEST_AI_EARLY_EXIT_MS", &s.launch.early_exit_window},
            };
            for (const auto& [name, wait] : chat_waits)
                if (auto ms = env(name); !ms.empty()) *wait = std::chrono::milliseconds(std::stol(ms));
        };
        if (auto ms = env("VELQUOR_TEST_SPEECH_LIMIT_MS"); !ms.empty())
            options.setup.transcription_limit = std::chrono::milliseconds(std::stol(ms));
        if (auto uid = env("VELQUOR_TEST_DATA_FOLDER_OWNER"); !uid.empty())
            options.setup.data_folder_owner = static_cast<uid_t>(std::stoul(uid));
        const std::string compile_ms = env("VELQUOR_TEST_COMPILE_LIMIT_MS"), run_ms = env("VELQUOR_TEST_RUN_LIMIT_MS");
        if (!compile_ms.empty() || !run_ms.empty()) {
            languages::RunLimits batch;
            offline_code_run::OfflineLimits offline;
            if (!compile_ms.empty()) batch.compile_time = offline.compile = std::chrono::milliseconds(std::stol(compile_ms));
            if (!run_ms.empty()) batch.run_time = offline.run = std::chrono::milliseconds(std::stol(run_ms));
            options.setup.set_up_more = [batch, offline](const shell::AppHandle& app) {
                app.manage(std::make_shared<languages::RunLimits>(batch));
                app.manage(std::make_shared<offline_code_run::OfflineLimits>(offline));
            };
        }
        return app::run_headless(options, 0, 1);
    } catch (...) {
        std::fprintf(stderr, "velquor_ai_test_host: %s\n", describe(std::current_exception()).c_str());
        return 101;
    }
}
