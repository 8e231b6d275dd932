#pragma once
// A model-server state over a temp AI folder: a signed cached download list
// (model "m1", build "b100", the backends given), the model file, fake
// runtimes installed where the test asks, short start waits and a clock the
// test moves.
#include <fmt/core.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/fake_model_server.hpp"
#include "fixtures/run_within.hpp"
#include "modules/ai_server/ai_server.hpp"
#include "unit/modules/ai_runtime/ai_test_support.hpp"
#include "util/json/reader.hpp"

namespace velquor::testing {

inline std::string sha_of(char c) { return std::string(64, c); }

// A backend entry of the list for the fake's archive.
inline std::string backend_json(std::string_view name, char sha = 'a', std::string_view build = "b100",
                                std::uint64_t bytes = 1000) {
    return fmt::format(
        R"("{}":{{"url":"https://127.0.0.1:9/llama-{}-bin-linux-{}-x64.zip","bytes":{},"sha256":"{}","exe":"llama-server"}})",
        name, build, name, bytes, sha_of(sha));
}

inline std::string server_list_json(const std::string& backends, const std::string& model_extra = "",
                                    std::string_view build = "b100") {
    return fmt::format(
        R"({{"schema":1,"serial":1,"runtime":{{"build":"{}","backends":{{"linux-x64":{{{}}}}}}},)"
        R"("models":[{{"id":"m1","url":"https://127.0.0.1:9/m1.gguf","bytes":5000,"sha256":"{}","rank":0{}}}]}})",
        build, backends, sha_of('c'), model_extra);
}

struct ServerRig {
    AiTestRig ai;
    std::shared_ptr<ai_server::AiServer> server;
    std::filesystem::path ai_dir = ai.ai_runtime->ai_dir;

    explicit ServerRig(const std::string& list = server_list_json(backend_json("cpu"))) {
        write_list(list);
        std::ofstream(ai.ai_runtime->models_dir / "m1.gguf") << "model";
    }
    ~ServerRig() {
        // Tasks first: they hold the state.
        ai.app.runtime.shutdown();
    }

    void write_list(const std::string& list) {
        std::ofstream(ai_dir / "manifest.json", std::ios::trunc) << list;
        std::ofstream(ai_dir / "manifest.json.sig", std::ios::trunc) << signature_for(list);
    }

    FakeRuntime install(std::string_view backend, std::vector<std::string> items = {}, char sha = 'a',
                        std::string_view build = "b100", std::uint64_t installed_at = 1000) {
        FakeRuntimeOptions o;
        o.sha256 = sha_of(sha);
        o.items = std::move(items);
        o.installed_at = installed_at;
        return install_fake_runtime(ai.ai_runtime->runtime_dir, build, backend, o);
    }

    static ai_server::AiServerSettings short_settings() {
        ai_server::AiServerSettings s;
        s.watchdog_period = std::chrono::hours(1);  // rounds are run by hand
        s.launch.health_pause = std::chrono::milliseconds(50);
        s.launch.health_limit = std::chrono::milliseconds(3000);
        // How soon a child ends is measured in real time, and a loaded
        // machine takes seconds to start one: every exit counts as at once
        // unless a test sets a window of its own to see a late one.
        s.launch.early_exit_window = std::chrono::minutes(10);
        s.probe.health_pause = std::chrono::milliseconds(50);
        s.probe.health_limit = std::chrono::milliseconds(3000);
        // No probe test is about its requests' limits: roomy for a loaded
        // machine, where the check of one connection through the socket
        // tables alone can take seconds.
        s.probe.request = std::chrono::minutes(5);
        s.probe.speed_request = std::chrono::minutes(5);
        return s;
    }

    ai_server::AiServer& start(ai_server::AiServerSettings settings = short_settings()) {
        settings.clock = std::shared_ptr<const Clock>(std::shared_ptr<const Clock>{}, &ai.clock);
        server = ai_server::init_ai_server(ai.app.app, ai.ai_runtime, std::move(settings));
        return *server;
    }

    // To its end, within a limit of the test's own.
    template <typename T>
    T run(runtime::Task<T> task, std::chrono::steady_clock::duration limit = kTaskLimit) {
        return run_within(ai.app.runtime, std::move(task), limit);
    }

    // "state:message" of every "ai:server:state" so far.
    std::vector<std::string> states() const {
        std::vector<std::string> out;
        for (const auto& [name, payload] : ai.app.sink->events()) {
            if (name != "ai:server:state") continue;
            json::Value v = json::parse(payload);
            out.push_back(v.find("state")->as_string() + ":" + v.find("message")->as_string());
        }
        return out;
    }
};

}  // namespace velquor::testing
