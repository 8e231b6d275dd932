#pragma once
// A plug-in host for tests: the test app's handle, the built-in access rules
// with the two run-time capabilities added, and calls that wait for their
// answer.
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include "config/access_rules.hpp"
#include "config/app_origins.hpp"
#include "fixtures/test_app.hpp"
#include "shell/plugins/plugin_host.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"

namespace velquor::testing {

inline ipc::Caller main_window() { return ipc::Caller::webview("main", std::string(config::kAppSchemeOrigin)); }

inline std::string deny_capability(const std::string& id, const std::string& folder) {
    return R"({"identifier":")" + id + R"(","windows":["main"],"permissions":[{"identifier":"fs:scope","deny":[{"path":"$APPDATA/)" +
           folder + R"("},{"path":"$APPDATA/)" + folder + R"(/**"}]}],"platforms":["linux"]})";
}

struct PluginHostFixture {
    TestApp test;
    shell::plugins::PluginHost host{test.app};

    PluginHostFixture() : PluginHostFixture([](platform::AppFolders&) {}) {}
    explicit PluginHostFixture(const std::function<void(platform::AppFolders&)>& adjust) : test(adjust) {
        // As set-up adds them: the engine's and the placement store's folders.
        test.app.add_capability(deny_capability("ai-engine", "ai"));
        test.app.add_capability(deny_capability("placement-offline", "placement_offline"));
        host.set_access_rules(config::AccessRules::built_in());
    }

    const std::filesystem::path& data_dir() const { return test.app.data_dir(); }

    ipc::Answer call(const std::string& name, const std::string& args_json = "{}",
                       const ipc::Caller& caller = main_window()) {
        return call_with(name, json::parse(args_json), caller);
    }

    ipc::Answer call_with(const std::string& name, ipc::CallArgs args, const ipc::Caller& caller = main_window()) {
        auto promise = std::make_shared<std::promise<ipc::Answer>>();
        auto future = promise->get_future();
        host.call(name, std::move(args), caller, [promise](ipc::Answer a) { promise->set_value(std::move(a)); });
        if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
            throw std::runtime_error(name + " was not answered");
        return future.get();
    }

    // The answer as a value; throws with the error text when it failed.
    json::Value ok(const std::string& name, const std::string& args_json = "{}") {
        ipc::Answer a = call(name, args_json);
        if (a.kind == ipc::Answer::Kind::Error) throw std::runtime_error(name + ": " + answer_error_text(a));
        if (a.kind == ipc::Answer::Kind::Bytes) return json::Value(a.body);
        return json::parse(a.body);
    }

    std::string error(const std::string& name, const std::string& args_json = "{}",
                      const ipc::Caller& caller = main_window()) {
        ipc::Answer a = call(name, args_json, caller);
        return a.kind == ipc::Answer::Kind::Error ? answer_error_text(a) : "(answered " + a.body + ")";
    }
};

// A JSON string literal of a path, for argument texts.
inline std::string quoted(const std::filesystem::path& p) { return json::write(json::Value(p.string())); }

}  // namespace velquor::testing
