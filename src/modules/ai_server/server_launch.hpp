#pragma once
// Starting one model-server process and waiting until it answers "/health".
//
//   SpawnedServer s = co_await spawn_model_server(rt, exe, model, "cpu", tuning, sizing, timings, clock);
//
// The process gets a fresh API key in LLAMA_API_KEY only (never on its
// command line, never logged), the executable's folder as working folder
// and first entry of LD_LIBRARY_PATH (runtime archives carry their shared
// libraries beside the program), and dies with the app.
//
// It is told "--port 0" and binds a free loopback port itself; the port is
// learned from the child's own listening socket, so no other local user
// can read it off the command line and bind it first. Still, the health
// checks carry no key, and the start is ready only when every listener on
// the port is the child's own socket and the child still runs; a stranger
// found there anyway (one sharing the port) fails the start.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/ai_server/ai_server.hpp"
#include "modules/ai_server/startup_lines.hpp"
#include "runtime/runtime.hpp"
#include "types/ai/server_tuning.hpp"

namespace velquor::ai_server {

inline constexpr std::string_view kCouldNotStartPrefix = "The assistant could not start. ";
// After the prefix, as a sentence of its own (first letter a capital): the
// port is held by a program we did not start, or nobody can tell who holds it.
inline constexpr std::string_view kPortTaken = "another program is listening on the assistant's port.";
inline constexpr std::string_view kPortUnchecked = "could not check which program listens on the assistant's port.";
// The Windows status of a missing DLL, which a runtime's server reports
// when its C++ libraries are missing.
inline constexpr std::int32_t kMissingLibraryCode = static_cast<std::int32_t>(0xC0000135u);

struct SpawnedServer {
    std::optional<ai_proc::SidecarGuard> registration;  // released after the child
    platform::Child child;
    std::uint16_t port = 0;
    std::string api_key;
    // The context the server gives its one slot, from its "/props": the
    // asked size capped at the model's trained context. None when it did
    // not say.
    std::optional<std::uint32_t> served_context;
};

// A port the system gave to a socket bound to 127.0.0.1:0, closed again.
// Throws velquor::Error with the system's text.
std::uint16_t pick_free_port();

// 32 lower-case hex digits of a random version-4 UUID.
std::string make_api_key();

// The model server's arguments, in their fixed order.
std::vector<std::string> build_server_args(std::string_view model_path, std::uint16_t port, const ServerSizing& sizing,
                                           std::string_view backend,
                                           const std::optional<types::ai::AiServerTuning>& tuning);

// The environment additions of a model-server child: the key and the
// library path with the executable's folder first.
std::vector<std::pair<std::string, std::string>> server_environment(const std::filesystem::path& exe,
                                                                    const std::string& api_key);

// Throws ExitedEarly, PortTaken, PortUnchecked (at once, where nothing can
// tell who holds the port or its connections) or velquor::Error with the
// learner's text; a failed
// launch leaves no process and no registry entry behind. The health limit
// is measured on `clock` (the server's; must be set).
runtime::Task<SpawnedServer> spawn_model_server(runtime::Runtime& rt, std::filesystem::path exe,
                                                std::filesystem::path model, std::string backend,
                                                std::optional<types::ai::AiServerTuning> tuning, ServerSizing sizing,
                                                LaunchTimings timings, std::shared_ptr<const Clock> clock);

// Copies one output stream of the server into the log at debug level,
// line by line, with every copy of api_key blotted out; reads it to its end
// whether or not debug is on. With `keep`, its first lines are kept there
// too (as written) and its end is marked.
runtime::Task<void> log_server_output(platform::PipeReader pipe, std::string api_key,
                                      std::shared_ptr<StartupLines> keep = nullptr);

}  // namespace velquor::ai_server
