#pragma once
// A data folder for the assistant's headless tests: the signed download list
// cached (one model "m1", build "b100"), the model file, a test clock, the
// fake model server installed as a runtime, and the AI test host started
// on it.
//
//   AiRoot root;
//   auto fake = root.install("cpu", {"token_delay_ms=50"});
//   auto p = root.launch({{"VELQUOR_TEST_AI_CHAT_PIECE_MS", "500"}});
//   call(*p, 1, "ai_server_ensure", R"({"explicit":true})");
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fixtures/fake_model_server.hpp"
#include "fixtures/temp_dir.hpp"
#include "headless_process.hpp"
#include "process_gone.hpp"
#include "util/json/value.hpp"

namespace velquor::testing {

// A runtime entry of the list for `name` ("cpu", "vulkan"), whose digest is 64 × `sha`.
std::string backend_entry(std::string_view name, char sha);

struct AiRoot {
    TempDir root;
    std::filesystem::path ai = root.path() / "data" / "ai";
    std::filesystem::path clock_file = root.path() / "clock";
    std::uint64_t mono = 5'000'000;

    explicit AiRoot(const std::string& backends = backend_entry("cpu", 'a'));

    // Moves the test clock's monotonic time on.
    void set_clock(std::uint64_t advance_ms);

    FakeRuntime install(std::string_view backend, std::vector<std::string> items = {}, char sha = 'a');

    // The AI test host on this folder, with environment entries added.
    std::unique_ptr<HeadlessProcess> launch(std::vector<std::pair<std::string, std::string>> env = {});
};

// "state:message" of every "ai:server:state" event read so far.
std::vector<std::string> server_states(const HeadlessProcess& p);

// Sends one command and gives its answer line as compact JSON.
std::string call(HeadlessProcess& p, int id, std::string_view cmd, std::string_view args = "{}",
                 std::chrono::milliseconds limit = std::chrono::seconds(30));

std::vector<std::string> strings_of(const json::Value& array);

// Events are read with answers: asks for the status until the state came.
void wait_for_state(HeadlessProcess& p, const std::string& state, int& id);

}  // namespace velquor::testing
