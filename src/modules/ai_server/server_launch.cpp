#include "modules/ai_server/server_launch.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <utility>
#include <variant>

#include <asio/this_coro.hpp>

#include "modules/ai_proc/ai_proc.hpp"
#include "modules/ai_server/health_probe.hpp"
#include "modules/ai_server/port_owner.hpp"
#include "modules/ai_server/server_request.hpp"
#include "net/http_client.hpp"
#include "platform/loopback_listener.hpp"
#include "platform/pipe_async_reader.hpp"
#include "runtime/sleep.hpp"
#include "util/deadline.hpp"
#include "util/json/reader.hpp"
#include "util/log/log.hpp"
#include "util/os_error.hpp"
#include "util/unique_fd.hpp"
#include "util/utf8.hpp"
#include "util/uuid.hpp"

namespace velquor::ai_server {
namespace fs = std::filesystem;

namespace {

// The line with every copy of the key blotted out.
std::string without_key(std::string line, const std::string& api_key) {
    if (api_key.empty()) return line;
    for (std::size_t at = line.find(api_key); at != std::string::npos; at = line.find(api_key, at))
        line.replace(at, api_key.size(), "[key]");
    return line;
}

void push_pair(std::vector<std::string>& args, std::string_view flag, std::string value) {
    args.emplace_back(flag);
    args.push_back(std::move(value));
}

// What ended the health wait early: the text and whether it counts as an
// exit at once.
struct HealthFailure {
    std::string text;
    bool exited_early = false;
    bool port_taken = false;  // a program we did not start holds the port
    bool unchecked = false;   // who holds the port or its connections cannot be told
};

HealthFailure unchecked_failure() { return HealthFailure{.text = std::string(kPortUnchecked), .unchecked = true}; }

// `text` as a sentence of its own: its first letter a capital.
std::string as_sentence(std::string text) {
    if (!text.empty() && text.front() >= 'a' && text.front() <= 'z') text.front() = static_cast<char>(text.front() - 'a' + 'A');
    return text;
}

// Who listens on the port, or the failure when it is not our child's or
// nobody can tell.
runtime::Task<std::variant<platform::ListenerOwner, HealthFailure>> port_owner(std::uint16_t port,
                                                                               const platform::Child& child,
                                                                               const LaunchTimings& timings) {
    const platform::ListenerOwner owner = co_await settled_port_owner(port, child.pid(), timings.owner_settle);
    if (owner == platform::ListenerOwner::CannotTell) co_return unchecked_failure();
    if (owner == platform::ListenerOwner::Other) {
        log::warn(kLogTarget, "[ai] another program listens on port {}, not the runtime we started; stopping it", port);
        co_return HealthFailure{.text = std::string(kPortTaken), .port_taken = true};
    }
    co_return owner;
}

// The failure of a child that ended during the health wait.
runtime::Task<HealthFailure> exit_failure(platform::ExitStatus status, bool at_once, const StartupLines& startup,
                                          const std::string& api_key, const LaunchTimings& timings) {
    if (status.code() == kMissingLibraryCode)
        co_return HealthFailure{"Install the Microsoft Visual C++ Redistributable (x64), then try again."};
    if (status.signal() != 0) {
        co_return HealthFailure{
            "the runtime was stopped by signal " + std::to_string(status.signal()) + " during start-up", at_once};
    }
    if (status.code() == 1 && at_once) {
        // Its last words may still be in the pipe. How long its pipe takes
        // to drain is the child's doing, in real time; the sleep only paces
        // the looks.
        const Deadline until = Deadline::in(system_clock(), timings.output_wait);
        while (!startup.ended() && !until.reached()) co_await runtime::sleep(std::chrono::milliseconds(20));
        const std::vector<std::string> lines = startup.snapshot();
        if (refuses_an_option(lines)) {
            log::warn(kLogTarget, "[ai] the runtime refused its command line; it wrote:");
            for (const std::string& line : lines) log::warn(kLogTarget, "[ai]   {}", without_key(line, api_key));
            co_return HealthFailure{std::string(kRuntimeTooOld)};
        }
    }
    co_return HealthFailure{"the runtime exited during start-up (code " + std::to_string(status.code()) + ")", at_once};
}

// The failure of a child found ended: a stranger who bound the port after
// the last look is named first, since our child may have died of it (and a
// start lost to a stranger is not retried).
runtime::Task<HealthFailure> ended_failure(platform::ExitStatus status, bool at_once, std::uint16_t port,
                                           const platform::Child& child, const StartupLines& startup,
                                           const std::string& api_key, const LaunchTimings& timings) {
    if (port != 0) {
        auto owner = co_await port_owner(port, child, timings);
        if (auto* failure = std::get_if<HealthFailure>(&owner)) co_return std::move(*failure);
    }
    co_return co_await exit_failure(status, at_once, startup, api_key, timings);
}

// The client that asks the server while it starts: one short request at a
// time, no redirect followed.
net::ClientSettings health_client_settings(const LaunchTimings& timings) {
    net::ClientSettings settings;
    settings.limits.total = timings.health_request;
    settings.redirects = net::follow_redirects(0);
    settings.tick = std::chrono::milliseconds(20);
    return settings;
}

// The child was told to take any free port: `port` is learned from its own
// listening socket once it has one, so nobody knows it before the child holds it.
runtime::Task<std::optional<HealthFailure>> wait_healthy(runtime::Runtime& rt, platform::Child& child,
                                                         std::uint16_t& port, const std::string& api_key,
                                                         const StartupLines& startup, const LaunchTimings& timings,
                                                         const Clock& clock) {
    std::optional<net::HttpClient> client;
    try {
        client.emplace(health_client_settings(timings));
    } catch (const Error& e) {
        co_return HealthFailure{e.context()};
    }
    // How soon the child ended tells a start that failed at once from one
    // that failed later: the child's own doing, measured in real time.
    const Deadline early_exit = Deadline::in(system_clock(), timings.early_exit_window);
    // The limit on the server's clock, which a test moves.
    const Deadline deadline = Deadline::in(clock, timings.health_limit);
    auto exited = [&child]() -> std::optional<platform::ExitStatus> {
        try {
            return child.try_wait();
        } catch (...) {
            return std::nullopt;  // as if it still ran
        }
    };
    // The failure of the child found ended, told by how soon it ended.
    auto ended = [&](platform::ExitStatus status) -> runtime::Task<HealthFailure> {
        const bool at_once = !early_exit.reached();
        co_return co_await ended_failure(status, at_once, port, child, startup, api_key, timings);
    };
    for (;;) {
        if (deadline.reached()) co_return HealthFailure{"the assistant did not start in time"};
        if (port == 0) {
            const std::optional<std::uint16_t> learned = own_loopback_port(child.pid());
            if (!learned) co_return unchecked_failure();
            port = *learned;
            if (port == 0) {
                if (const std::optional<platform::ExitStatus> status = exited()) co_return co_await ended(*status);
                // Pacing only: the limit is looked at on the clock above.
                co_await runtime::sleep(timings.health_pause);
                continue;
            }
            log::info(kLogTarget, "[ai] the runtime listens on port {}", port);
        }
        // A stranger on the port is named first: our child may have died of it.
        auto owner = co_await port_owner(port, child, timings);
        if (auto* failure = std::get_if<HealthFailure>(&owner)) co_return std::move(*failure);
        if (const std::optional<platform::ExitStatus> status = exited()) co_return co_await ended(*status);
        if (std::get<platform::ListenerOwner>(owner) == platform::ListenerOwner::Process) {
            const net::HttpClient& c = *client;
            auto probe = [&c, peer = ServerPeer{port, child.pid()}](const runtime::CancelToken& cancel) {
                return probe_health(c, peer, cancel);
            };
            const ServerHealth health = co_await rt.spawn_blocking(std::move(probe));
            // Nothing will tell who takes its connections: waiting cannot mend that.
            if (health == ServerHealth::Unchecked) co_return unchecked_failure();
            if (health == ServerHealth::Ready) {
                // Ready only while our child still runs and still holds the port.
                if (const auto late = exited()) co_return co_await ended(*late);
                auto again = co_await port_owner(port, child, timings);
                if (auto* failure = std::get_if<HealthFailure>(&again)) co_return std::move(*failure);
                if (std::get<platform::ListenerOwner>(again) == platform::ListenerOwner::Process) co_return std::nullopt;
            }
        }
        co_await runtime::sleep(timings.health_pause);  // pacing, as above
    }
}

// The slot's context from "/props" ("default_generation_settings"."n_ctx"),
// asked of our own child once it is ready; nothing when it does not say.
std::optional<std::uint32_t> read_served_context(const net::HttpClient& client, std::uint16_t port, pid_t pid,
                                                 const std::string& api_key, const runtime::CancelToken& cancel) {
    static constexpr std::uint64_t kMaxPropsBytes = 1 << 20;
    const net::Request request = server_request({port, pid}, "/props", api_key);
    try {
        const net::BufferedResponse answer = client.fetch(request, cancel, kMaxPropsBytes);
        if (!answer.head.is_success()) return std::nullopt;
        const json::Value props = json::parse(answer.body);
        const json::Value* settings = props.find("default_generation_settings");
        const json::Value* n_ctx = settings ? settings->find("n_ctx") : nullptr;
        if (!n_ctx || !n_ctx->is_u64() || n_ctx->as_u64() == 0 || n_ctx->as_u64() > UINT32_MAX) return std::nullopt;
        return static_cast<std::uint32_t>(n_ctx->as_u64());
    } catch (...) {
        return std::nullopt;  // an older build, or no answer: the planned size stands
    }
}

}  // namespace

std::uint16_t pick_free_port() {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) throw_os_error(errno);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw_os_error(errno);
    socklen_t len = sizeof addr;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) throw_os_error(errno);
    return ntohs(addr.sin_port);
}

std::string make_api_key() { return Uuid::random_v4().simple(); }

std::vector<std::string> build_server_args(std::string_view model_path, std::uint16_t port, const ServerSizing& sizing,
                                           std::string_view backend,
                                           const std::optional<types::ai::AiServerTuning>& tuning) {
    std::vector<std::string> args;
    push_pair(args, "-m", std::string(model_path));
    push_pair(args, "--host", "127.0.0.1");
    push_pair(args, "--port", std::to_string(port));
    push_pair(args, "-c", std::to_string(sizing.context_size));
    push_pair(args, "-b", std::to_string(sizing.batch_size));
    push_pair(args, "-t", std::to_string(sizing.threads));
    push_pair(args, "-tb", std::to_string(sizing.threads_batch));
    push_pair(args, "-fa", "on");
    push_pair(args, "--cache-reuse", "256");
    push_pair(args, "-np", "1");
    push_pair(args, "-ngl", backend == "cpu" ? "0" : "99");
    if (sizing.cache_ram_mb && !(tuning && tuning->cache_ram_mb))
        push_pair(args, "--cache-ram", std::to_string(*sizing.cache_ram_mb));
    if (tuning) {
        for (auto& a : types::ai::tuning_server_args(*tuning)) args.push_back(std::move(a));
    }
    return args;
}

std::vector<std::pair<std::string, std::string>> server_environment(const fs::path& exe, const std::string& api_key) {
    std::string libraries = exe.parent_path().string();
    if (const char* old = std::getenv("LD_LIBRARY_PATH"); old && *old) libraries += std::string(":") + old;
    return {{"LLAMA_API_KEY", api_key}, {"LD_LIBRARY_PATH", std::move(libraries)}};
}

runtime::Task<void> log_server_output(platform::PipeReader pipe, std::string api_key,
                                      std::shared_ptr<StartupLines> keep) {
    // Whatever way the task ends, nothing more will come.
    struct EndMark {
        StartupLines* lines;
        ~EndMark() {
            if (lines) lines->mark_ended();
        }
    } end_mark{keep.get()};
    auto executor = co_await asio::this_coro::executor;
    platform::AsyncPipeReader reader(executor, std::move(pipe));
    std::array<char, 8192> buf;
    std::string line;
    constexpr std::size_t kLongestLine = 1 << 20;
    auto trimmed = [&line] {
        std::string text = utf8_lossy(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
            text.pop_back();
        return text;
    };
    auto emit = [&line, &keep, &trimmed, &api_key] {
        if (keep) keep->add(trimmed());
        if (log::enabled(log::Level::Debug, kLogTarget))
            log::debug(kLogTarget, "[llama-server] {}", without_key(trimmed(), api_key));
        line.clear();
    };
    for (;;) {
        std::size_t n = 0;
        try {
            n = co_await reader.read_some(buf);
        } catch (...) {
            co_return;
        }
        if (n == 0) {
            if (!line.empty()) emit();
            co_return;
        }
        std::string_view chunk(buf.data(), n);
        while (!chunk.empty()) {
            const auto nl = chunk.find('\n');
            if (nl == std::string_view::npos) {
                line.append(chunk);
                if (line.size() >= kLongestLine) emit();
                break;
            }
            line.append(chunk.substr(0, nl + 1));
            chunk.remove_prefix(nl + 1);
            emit();
        }
    }
}

runtime::Task<SpawnedServer> spawn_model_server(runtime::Runtime& rt, fs::path exe, fs::path model,
                                                std::string backend,
                                                std::optional<types::ai::AiServerTuning> tuning, ServerSizing sizing,
                                                LaunchTimings timings, std::shared_ptr<const Clock> clock) {
    // Any free port, chosen by the child's own bind: a port named on its
    // command line could be read there and taken by another local user first.
    std::uint16_t port = 0;
    std::string api_key = make_api_key();
    std::vector<std::string> args = build_server_args(utf8_lossy(model.string()), port, sizing, backend, tuning);
    log::info(kLogTarget, "[ai] spawning {} backend={} ctx={} batch={} t={} tb={} port={}", exe.string(), backend,
              sizing.context_size, sizing.batch_size, sizing.threads, sizing.threads_batch, port);

    platform::Command command;
    command.program = exe.string();
    command.args = std::move(args);
    command.cwd = exe.parent_path();
    command.env = server_environment(exe, api_key);
    command.stdout_mode = platform::Stdio::piped;
    command.stderr_mode = platform::Stdio::piped;
    command.kill_on_drop = true;
    command.die_with_app = true;

    std::optional<platform::Child> child;
    try {
        child.emplace(platform::spawn(command));
    } catch (...) {
        throw Error("could not start the assistant runtime", std::current_exception());
    }
    std::optional<ai_proc::SidecarGuard> registration =
        ai_proc::track_sidecar(static_cast<std::uint32_t>(child->pid()), exe);
    if (ai_proc::app_exiting()) {
        child->kill();
        registration.reset();
        throw Error("The app is closing.");
    }
    if (auto out = child->take_stdout()) rt.spawn(log_server_output(std::move(*out), api_key));
    auto startup = std::make_shared<StartupLines>();
    if (auto err = child->take_stderr()) rt.spawn(log_server_output(std::move(*err), api_key, startup));
    else startup->mark_ended();

    // The log tells how long the start took in real time.
    const std::uint64_t spawned_at = system_clock().monotonic_ms();
    std::optional<HealthFailure> failure = co_await wait_healthy(rt, *child, port, api_key, *startup, timings, *clock);
    if (!failure) {
        log::info(kLogTarget, "[ai] model ready in {}ms", system_clock().monotonic_ms() - spawned_at);
        SpawnedServer spawned{std::move(registration), std::move(*child), port, std::move(api_key)};
        std::optional<net::HttpClient> client;
        try {
            client.emplace(health_client_settings(timings));
        } catch (const Error&) {
        }
        if (client) {
            const net::HttpClient& c = *client;
            const std::string& key = spawned.api_key;
            auto ask = [&c, port, pid = spawned.child.pid(), &key](const runtime::CancelToken& cancel) {
                return read_served_context(c, port, pid, key, cancel);
            };
            spawned.served_context = co_await rt.spawn_blocking(std::move(ask));
        }
        if (spawned.served_context && *spawned.served_context != sizing.context_size) {
            log::info(kLogTarget, "[ai] the runtime serves a context of {} tokens (asked for {})",
                      *spawned.served_context, sizing.context_size);
        }
        co_return spawned;
    }
    child->kill();
    try {
        auto executor = co_await asio::this_coro::executor;
        (void)co_await child->wait(executor);
    } catch (...) {
    }
    registration.reset();
    std::string text = std::string(kCouldNotStartPrefix) + as_sentence(failure->text);
    if (failure->port_taken) throw PortTaken(std::move(text));
    if (failure->unchecked) throw PortUnchecked(std::move(text));
    if (failure->exited_early) throw ExitedEarly(std::move(text));
    throw Error(std::move(text));
}

}  // namespace velquor::ai_server
