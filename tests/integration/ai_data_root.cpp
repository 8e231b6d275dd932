/*
 * Writes a data folder that already looks like a finished download, starts the AI test host on it
 * and turns what the host sends back into strings that are easy to compare. The constructor lays
 * down the list, its signature, the model and the clock, so a test only installs runtimes before
 * it launches the host. The running host and the test share the clock file, which is how a test
 * moves time on. Events come in while answers are read, so the helpers that look at events depend
 * on calls made before.
 */
#include "ai_data_root.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <thread>

#include "fixtures/eventually.hpp"
#include "fixtures/minisign_key.hpp"
#include "util/base64.hpp"
#include "util/json/writer.hpp"

namespace velquor::testing {
namespace {

using namespace std::chrono_literals;

// `backends` lands bare between the braces of "linux-x64", so it must be zero or more entries
// joined by commas, without a trailing one.
std::string list_with(const std::string& backends) {
    return fmt::format(
        R"({{"schema":1,"serial":1,"runtime":{{"build":"b100","backends":{{"linux-x64":{{{}}}}}}},)"
        R"("models":[{{"id":"m1","url":"https://127.0.0.1:9/m1.gguf","bytes":5000,"sha256":"{}","rank":0}}]}})",
        backends, std::string(64, 'c'));
}

}  // namespace

std::string backend_entry(std::string_view name, char sha) {
    return fmt::format(
        R"("{}":{{"url":"https://127.0.0.1:9/llama-b100-bin-linux-{}-x64.zip","bytes":1000,"sha256":"{}","exe":"llama-server"}})",
        name, name, std::string(64, sha));
}

// The signature covers the exact bytes of `list`, so the same string is both written and signed.
AiRoot::AiRoot(const std::string& backends) {
    std::filesystem::create_directories(ai / "models");
    const std::string list = list_with(backends);
    std::ofstream(ai / "manifest.json") << list;
    std::ofstream(ai / "manifest.json.sig")
        << base64_encode(test_signing_key().sign(list, MinisignForm::Prehashed, "timestamp:1"));
    std::ofstream(ai / "models" / "m1.gguf") << "model";
    set_clock(0);
}

// The new time is written beside the clock file and renamed over it, so a reader meets the old
// time or the new one, not half a line.
void AiRoot::set_clock(std::uint64_t advance_ms) {
    mono += advance_ms;
    const std::string tmp = clock_file.string() + ".tmp";
    std::ofstream(tmp) << "1700000000000 " << mono;
    std::filesystem::rename(tmp, clock_file);
}

// `sha` must be the letter given to backend_entry for the same backend, so that both digests
// agree.
FakeRuntime AiRoot::install(std::string_view backend, std::vector<std::string> items, char sha) {
    FakeRuntimeOptions o;
    o.sha256 = std::string(64, sha);
    o.items = std::move(items);
    return install_fake_runtime(ai / "runtime", "b100", backend, o);
}

std::unique_ptr<HeadlessProcess> AiRoot::launch(std::vector<std::pair<std::string, std::string>> env) {
    HeadlessProgram program{VELQUOR_AI_TEST_HOST,
                            {{"VELQUOR_TEST_AI_PUBKEY", base64_encode(test_signing_key().public_key_file())}}};
    for (auto& e : env) program.env.push_back(std::move(e));
    return std::make_unique<HeadlessProcess>(root.path(), std::move(program),
                                             std::vector<std::string>{"--test-clock", clock_file.string()});
}

std::vector<std::string> server_states(const HeadlessProcess& p) {
    std::vector<std::string> out;
    for (const auto& e : p.events()) {
        if (e.find("event")->as_string() != "ai:server:state") continue;
        const json::Value* payload = e.find("payload");
        out.push_back(payload->find("state")->as_string() + ":" + payload->find("message")->as_string());
    }
    return out;
}

std::string call(HeadlessProcess& p, int id, std::string_view cmd, std::string_view args,
                 std::chrono::milliseconds limit) {
    p.send(fmt::format(R"({{"id":{},"cmd":"{}","args":{}}})", id, cmd, args));
    return json::write(p.answer(id, limit));
}

std::vector<std::string> strings_of(const json::Value& array) {
    std::vector<std::string> out;
    for (const auto& v : array.as_array()) out.push_back(v.as_string());
    return out;
}

// A state that came and was since replaced still counts. The outcome of the wait is dropped, so
// the caller has to check the state itself.
void wait_for_state(HeadlessProcess& p, const std::string& state, int& id) {
    (void)eventually(
        [&] {
            const auto states = server_states(p);
            if (std::find(states.begin(), states.end(), state) != states.end()) return true;
            (void)call(p, ++id, "ai_status");
            return false;
        },
        std::chrono::seconds(60));
}

}  // namespace velquor::testing
