/*
 * Finds out whether a graphics backend can run a model, by trying it on a short-lived server and
 * saving a verdict. spawn_gpu_probe takes the shared probe_running flag and spawns
 * probe_gpu_backend, which installs the runtime, awaits probe_backend and has probe_verdict turn
 * the outcome into what is saved. probe_backend learns the port, confirms who owns it, waits for
 * health, then runs the answer test and the speed run in that order. Its blocking requests go
 * through spawn_blocking. An outcome with no_verdict set ends the task with nothing saved.
 */
#include "modules/ai_server/gpu_probe.hpp"

#include <fmt/core.h>

#include <chrono>
#include <utility>

#include <asio/this_coro.hpp>

#include "modules/ai_backend/probe_checks.hpp"
#include "modules/ai_backend/verdict_cache.hpp"
#include "modules/ai_proc/ai_proc.hpp"
#include "modules/ai_runtime/model_files.hpp"
#include "modules/ai_runtime/runtime_install.hpp"
#include "modules/ai_server/health_probe.hpp"
#include "modules/ai_server/port_owner.hpp"
#include "modules/ai_server/server_request.hpp"
#include "modules/ai_server/server_launch.hpp"
#include "modules/ai_server/server_start.hpp"
#include "net/http_client.hpp"
#include "net/reason_phrase.hpp"
#include "platform/loopback_listener.hpp"
#include "runtime/sleep.hpp"
#include "util/deadline.hpp"
#include "types/ai/server_tuning.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"
#include "util/log/log.hpp"
#include "util/utf8.hpp"

namespace velquor::ai_server {
namespace fs = std::filesystem;

namespace {

// Clears the probe flag on every way out of the task.
struct ProbeFlagReset {
    // A share of its own, so the flag still exists when the destructor clears it.
    std::shared_ptr<AiServer> server;
    ~ProbeFlagReset() {
        if (server) server->probe_running.store(false);
    }
};

net::ClientSettings client_settings(std::chrono::milliseconds limit) {
    net::ClientSettings settings;
    settings.limits.total = limit;
    // With no redirects followed, a reply cannot send a request that carries the key on to another
    // address.
    settings.redirects = net::follow_redirects(0);
    settings.tick = std::chrono::milliseconds(20);
    return settings;
}

std::string answer_test_body() {
    json::Object message;
    message.insert_or_assign("role", json::Value("user"));
    message.insert_or_assign("content", json::Value("Reply with exactly the word: ready"));
    json::Array messages;
    messages.emplace_back(std::move(message));
    json::Object body;
    body.insert_or_assign("messages", json::Value(std::move(messages)));
    body.insert_or_assign("max_tokens", json::Value(8));
    // Temperature 0 takes random sampling out of the answer.
    body.insert_or_assign("temperature", json::Value(0.0));
    return json::write(json::Value(std::move(body)));
}

// The reply text, or the error of the answer test.
struct AnswerTest {
    std::optional<std::string> error;
    std::string reply;
    bool unchecked = false;  // nothing sent: who holds the connection could not be told
};

// Blocking. A failed request or a non-2xx status becomes an error text; a 2xx whose body holds no
// usable reply gives an empty reply and no error, which probe_verdict then judges.
AnswerTest run_answer_test(const net::HttpClient& client, std::uint16_t port, pid_t pid, const std::string& key,
                           const runtime::CancelToken& cancel) {
    const net::Request request = server_json_post({port, pid}, "/v1/chat/completions", key, answer_test_body());
    net::BufferedResponse response;
    try {
        response = client.fetch(request, cancel);
    } catch (const ConnectionUnchecked& e) {
        // Kept apart from the other errors: nothing was sent, so this says nothing about the card.
        // The third member sets `unchecked`.
        return {e.context(), {}, true};
    } catch (const Error& e) {
        return {"the GPU runtime failed mid-generation (" + e.full_text() + ")", {}};
    }
    if (!response.head.is_success())
        return {"the GPU runtime refused to generate (HTTP " + net::status_text(response.head.status) + ")", {}};
    json::Value v;
    try {
        v = json::parse(response.body);
    } catch (...) {
    }
    AnswerTest out;
    // Reads choices[0].message.content; a missing step or a wrong type leaves the reply empty.
    if (const json::Value* choices = v.find("choices"); choices && choices->is_array() && !choices->as_array().empty()) {
        if (const json::Value* message = choices->as_array()[0].find("message")) {
            if (const json::Value* content = message->find("content"); content && content->is_string())
                out.reply = content->as_string();
        }
    }
    return out;
}

std::string probe_exit_text(const platform::ExitStatus& status) {
    // A signal goes first, because the exit code means something only when the process ended by
    // itself: signal 11 reads "stopped by signal 11", while signal 0 with code 1 reads "code 1".
    if (status.signal() != 0)
        return fmt::format("the GPU runtime was stopped by signal {} during start-up", status.signal());
    return fmt::format("the GPU runtime exited during start-up (code {})", status.code());
}

// Waits after the kill so that the caller goes on only once the process has ended. A failing wait
// is swallowed, so it cannot replace the outcome the caller is about to return.
runtime::Task<void> stop_probe_server(platform::Child& child) {
    child.kill();
    try {
        auto executor = co_await asio::this_coro::executor;
        (void)co_await child.wait(executor);
    } catch (...) {
    }
}

}  // namespace

// The two failure values differ for probe_backend: 0.0 is kept as the measured speed and the probe
// still succeeds, while nullopt ends it without a verdict.
std::optional<double> measure_generation_speed(std::uint16_t port, pid_t pid, const std::string& key,
                                               std::chrono::milliseconds limit) {
    try {
        net::HttpClient client(client_settings(limit));
        json::Object body;
        body.insert_or_assign("prompt", json::Value("Count upwards from one, separating the numbers with commas: 1, 2, 3,"));
        body.insert_or_assign("n_predict", json::Value(64));
        // Keeps the model from ending early, so the rate covers the full 64 tokens.
        body.insert_or_assign("ignore_eos", json::Value(true));
        body.insert_or_assign("temperature", json::Value(0.0));
        const net::Request request =
            server_json_post({port, pid}, "/completion", key, json::write(json::Value(std::move(body))));
        net::BufferedResponse response = client.fetch(request);
        if (!response.head.is_success()) return 0.0;
        json::Value v = json::parse(response.body);
        const json::Value* timings = v.find("timings");
        // The rate is the server's own figure; the request is not timed here.
        const json::Value* speed = timings ? timings->find("predicted_per_second") : nullptr;
        return speed && speed->is_number() ? speed->number_as_f64() : 0.0;
    } catch (const ConnectionUnchecked&) {
        return std::nullopt;
    } catch (...) {
        return 0.0;
    }
}

// Arguments are taken by value because the coroutine keeps using them after the call returns; `rt`
// is a reference and must outlive the task. The lambdas below borrow from this frame, so each one
// is awaited before the frame ends.
runtime::Task<ProbeOutcome> probe_backend(runtime::Runtime& rt, fs::path exe, fs::path model, std::string key,
                                          std::vector<std::string> extra_args, ProbeTimings timings,
                                          std::shared_ptr<const Clock> clock) {
    // Any free port, chosen by the probe server's own bind (nothing another
    // local user could read off its command line and take first).
    std::uint16_t port = 0;
    platform::Command command;
    command.program = exe.string();
    // Listens on loopback only, and port 0 lets the system pick a free one. A small context and
    // one slot are enough for two short requests, and -ngl puts up to 99 layers on the card, so
    // the card does the work being tested.
    command.args = {"-m", utf8_lossy(model.string()), "--host", "127.0.0.1", "--port", "0",
                    "-c", "512", "-ngl", "99", "-np", "1"};
    for (auto& a : extra_args) command.args.push_back(std::move(a));
    if (exe.has_parent_path()) command.cwd = exe.parent_path();
    // The key travels in the environment, since command-line arguments can be read in the process
    // list.
    command.env = server_environment(exe, key);
    // Covers the returns below that do not call stop_probe_server, such as a client that cannot be
    // built.
    command.kill_on_drop = true;
    command.die_with_app = true;
    std::optional<platform::Child> child;
    try {
        child.emplace(platform::spawn(command));
    } catch (const Error& e) {
        co_return ProbeOutcome{e.context()};
    }
    // Tied to the child's pid; the successful path drops it only after the child was stopped.
    std::optional<ai_proc::SidecarGuard> registration =
        ai_proc::track_sidecar(static_cast<std::uint32_t>(child->pid()), exe);

    std::optional<net::HttpClient> client;
    try {
        client.emplace(client_settings(timings.request));
    } catch (const Error& e) {
        co_return ProbeOutcome{e.context()};
    }
    // The limit on the server's clock, which a test moves.
    const Deadline deadline = Deadline::in(*clock, timings.health_limit);
    // The key goes to the port only once its listener is the probe server's own.
    auto port_owner = [&child, &port, &timings]() -> runtime::Task<platform::ListenerOwner> {
        // The port is captured by reference: it is still 0 here and the loop fills it in later.
        co_return co_await settled_port_owner(port, child->pid(), timings.owner_settle);
    };
    // A status that cannot be read counts as still running, so the loop goes on until the health
    // limit ends it.
    auto exit_status = [&child]() -> std::optional<platform::ExitStatus> {
        try {
            return child->try_wait();
        } catch (...) {
            return std::nullopt;
        }
    };
    // No verdict comes of it: the card was never judged. `known`: a
    // stranger was seen; else who holds the port could not be told.
    auto not_ours = [&child, &port](bool known) -> runtime::Task<ProbeOutcome> {
        if (known) log::warn(kLogTarget, "[ai] another program listens on port {}, not the GPU runtime we started", port);
        co_await stop_probe_server(*child);
        // The error text is set along with no_verdict, because probe_gpu_backend dereferences it
        // for its log line.
        ProbeOutcome out{std::string(known ? kPortTaken : kPortUnchecked)};
        out.no_verdict = true;
        co_return out;
    };
    // These two are not opposites: CannotTell is neither. That is why not_ours is given
    // stranger(owner) and not the negation of ours(owner).
    auto ours = [](platform::ListenerOwner owner) { return owner == platform::ListenerOwner::Process; };
    auto stranger = [](platform::ListenerOwner owner) { return owner == platform::ListenerOwner::Other; };
    // Each pass checks the deadline, the port, its owner, the child's exit and its health, in that
    // order. The only break is a ready server whose port was confirmed a second time; what is
    // merely not ready yet pauses and tries again.
    for (;;) {
        // Looked at between passes only, so a health request already under way can run past the
        // limit by up to its own time limit.
        if (deadline.reached()) {
            co_await stop_probe_server(*child);
            // Cut to whole seconds: a limit of 90500 ms reads "within 90s".
            const auto secs = std::chrono::duration_cast<std::chrono::seconds>(timings.health_limit).count();
            co_return ProbeOutcome{fmt::format("the GPU runtime did not start within {}s", secs)};
        }
        // Learned from the server's own listening socket once it has one.
        if (port == 0) {
            // Three answers: nothing when it could not be told, 0 while the child has no listening
            // socket, otherwise the port.
            const std::optional<std::uint16_t> learned = own_loopback_port(child->pid());
            if (!learned) co_return co_await not_ours(false);
            if (*learned == 0) {
                // Reports a server that died before it listened at once, instead of waiting for
                // the limit.
                if (const auto status = exit_status()) co_return ProbeOutcome{probe_exit_text(*status)};
                // Pacing only: the limit is looked at on the clock above.
                co_await runtime::sleep(timings.health_pause);
                continue;
            }
            port = *learned;
        }
        const platform::ListenerOwner owner = co_await port_owner();
        // Comes before the exit check, so a port held by another program ends without a verdict
        // even when the child has exited as well.
        if (owner == platform::ListenerOwner::CannotTell || stranger(owner)) co_return co_await not_ours(stranger(owner));
        if (const auto status = exit_status()) co_return ProbeOutcome{probe_exit_text(*status)};
        if (ours(owner)) {
            const net::HttpClient& c = *client;
            // The peer is copied into the closure; the client is borrowed, which holds because
            // this frame stays suspended until the check returns.
            auto check = [&c, peer = ServerPeer{port, child->pid()}](const runtime::CancelToken& cancel) {
                return probe_health(c, peer, cancel);
            };
            const ServerHealth health = co_await rt.spawn_blocking(std::move(check));
            if (health == ServerHealth::Unchecked) co_return co_await not_ours(false);
            if (health == ServerHealth::Ready) {
                // The child may have exited, or the port changed hands, while the health request
                // ran. Both are looked at again because the requests after the loop carry the key.
                if (const auto late = exit_status()) co_return ProbeOutcome{probe_exit_text(*late)};
                const platform::ListenerOwner again = co_await port_owner();
                if (!ours(again)) co_return co_await not_ours(stranger(again));
                break;
            }
        }
        co_await runtime::sleep(timings.health_pause);  // pacing, as above
    }

    const net::HttpClient& c = *client;
    auto ask = [&c, port, pid = child->pid(), &key](const runtime::CancelToken& cancel) {
        return run_answer_test(c, port, pid, key, cancel);
    };
    AnswerTest answer = co_await rt.spawn_blocking(std::move(ask));
    // Must come before the error check: run_answer_test fills in `error` in this case too, and the
    // other order would turn an unjudged card into a failed one.
    if (answer.unchecked) co_return co_await not_ours(false);
    if (answer.error) {
        co_await stop_probe_server(*child);
        co_return ProbeOutcome{std::move(answer.error)};
    }
    // The speed run has its own limit, so it builds its own client instead of sharing the one
    // above.
    const auto speed_limit = timings.speed_request;
    auto measure = [port, pid = child->pid(), &key, speed_limit] {
        return measure_generation_speed(port, pid, key, speed_limit);
    };
    const std::optional<double> speed = co_await rt.spawn_blocking(std::move(measure));
    // Only a missing value stops here; a speed of 0.0 passes on into the outcome.
    if (!speed) co_return co_await not_ours(false);
    co_await stop_probe_server(*child);
    // After the stop, so the pid stays registered for as long as the process may run.
    registration.reset();
    ProbeOutcome outcome;
    outcome.reply = std::move(answer.reply);
    outcome.tok_per_sec = *speed;
    co_return outcome;
}

// The card passes on a printable reply alone. The speed is recorded but never decides: a good
// reply at 0.0 tok/s still gives a verdict for the job's backend.
types::ai::BackendVerdict probe_verdict(const GpuProbeJob& job, const ProbeOutcome& outcome, const Clock& clock) {
    if (!outcome.error && ai_backend::mostly_printable(outcome.reply)) {
        types::ai::BackendVerdict v;
        v.backend = job.backend;
        v.build = job.build;
        v.model_id = job.model_id;
        // Milliseconds to whole seconds: 1700000000123 becomes 1700000000.
        v.probed_at = clock.wall_ms() / 1000;
        v.reason = fmt::format("probe generated coherent output at {:.1f} tok/s", outcome.tok_per_sec);
        v.tok_per_sec = outcome.tok_per_sec;
        v.model_bytes = job.model_bytes;
        return v;
    }
    // A failed Metal probe still names "metal" and not the CPU; its speed and model size keep
    // their defaults, and only the reason tells it from a pass.
    if (job.backend == "metal") {
        types::ai::BackendVerdict v;
        v.backend = "metal";
        v.build = job.build;
        v.model_id = job.model_id;
        v.probed_at = clock.wall_ms() / 1000;
        v.reason = "the Metal speed check did not complete";
        return v;
    }
    // Without an error, the reply itself was what failed the printable test.
    if (!outcome.error)
        return ai_backend::cpu_verdict_with_reason(job.build, job.model_id, "GPU produced incoherent output", clock);
    return ai_backend::cpu_verdict(job.build, job.model_id, "GPU probe failed (" + *outcome.error + ")", clock);
}

void spawn_gpu_probe(const std::shared_ptr<AiServer>& server, std::string build, types::ai::AiModelEntry entry,
                     std::string backend, std::optional<types::ai::AiRuntimeAsset> asset) {
    std::vector<std::string> extra;
    if (entry.server) extra = types::ai::tuning_server_args(*entry.server);
    if (!asset || asset->bytes == 0 || asset->sha256.empty()) return;
    // The exchange lets one of two simultaneous callers through. It has to stay after the other
    // refusals: once the flag is set only the task's ProbeFlagReset clears it, so a return added
    // below would block later probes.
    if (server->probe_running.exchange(true)) return;
    GpuProbeJob job{std::move(build), entry.id, std::move(*asset), std::move(extra), server, std::move(backend),
                    entry.bytes};
    // The job owns a share of the server, which keeps it alive until the probe ends.
    server->rt.spawn(probe_gpu_backend(std::move(job)));
}

runtime::Task<void> probe_gpu_backend(GpuProbeJob job) {
    ProbeFlagReset reset{job.server};
    AiServer& server = *job.server;
    ai_runtime::AiRuntime& ai_runtime = *server.ai_runtime;
    // Dates the verdicts only; the health limit runs on the clock from the server's settings.
    const Clock& wall = ai_runtime.clock();
    // Without a Vulkan loader the answer is known, so the CPU verdict is saved before anything is
    // installed or started.
    if (job.backend == "vulkan" && !ai_backend::vulkan_loader_present()) {
        try {
            ai_backend::save_backend_verdict(
                ai_runtime.ai_dir,
                ai_backend::cpu_verdict_with_reason(job.build, job.model_id, "no Vulkan driver on this computer", wall));
        } catch (...) {
        }
        co_return;
    }
    fs::path exe;
    std::exception_ptr install_error;
    try {
        exe = co_await ai_runtime::ensure_runtime_installed(ai_runtime, std::nullopt, job.build, job.backend, job.asset);
    } catch (...) {
        install_error = std::current_exception();
    }
    if (install_error) {
        // A failed install says nothing about the card, so no verdict is saved.
        log::info(kLogTarget, "[ai] GPU check postponed: {}", outermost_message(install_error));
        co_return;
    }
    const fs::path model = ai_runtime::model_file_path(ai_runtime, job.model_id);
    std::string key = make_api_key();
    log::info(kLogTarget, "[ai] probing the {} backend", job.backend);
    ProbeOutcome outcome = co_await probe_backend(server.rt, exe, model, std::move(key), job.extra_args,
                                                  server.settings.probe, server.settings.clock);
    if (outcome.no_verdict) {
        log::info(kLogTarget, "[ai] GPU check postponed: {}", *outcome.error);
        co_return;
    }
    types::ai::BackendVerdict verdict = probe_verdict(job, outcome, wall);
    // The probe server dies with the app, so a failure seen during exit may come from the shutdown
    // and must not be stored against the card.
    if (ai_proc::app_exiting()) co_return;
    try {
        ai_backend::save_backend_verdict(ai_runtime.ai_dir, verdict);
    } catch (...) {
    }
}

}  // namespace velquor::ai_server
