#include "shell/headless/headless_door.hpp"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "shell/dispatch_texts.hpp"
#include "shell/headless/fd_line_reader.hpp"
#include "shell/headless/request.hpp"
#include "shell/headless/stop_signals.hpp"
#include "util/error.hpp"

namespace velquor::shell::headless {

struct HeadlessDoor::Pending {
    std::mutex mutex;
    std::condition_variable done;
    std::size_t open = 0;

    void add() {
        std::lock_guard lock(mutex);
        ++open;
    }
    void finish() {
        std::lock_guard lock(mutex);
        if (--open == 0) done.notify_all();
    }
};

HeadlessDoor::HeadlessDoor(Dispatcher& dispatcher, std::shared_ptr<LineOutput> output, DoorHooks hooks)
    : dispatcher_(dispatcher), output_(std::move(output)), hooks_(std::move(hooks)),
      pending_(std::make_shared<Pending>()) {}

int HeadlessDoor::run(std::istream& in) {
    std::string line;
    return serve([&]() -> std::optional<std::string_view> {
        if (!std::getline(in, line)) return std::nullopt;
        return line;
    }, [&] { return in.rdbuf()->in_avail() > 0; }, [] { return false; });
}

int HeadlessDoor::run(int in_fd) {
    StopSignals signals;
    FdLineReader reader(in_fd, signals.fd());
    // A stop ends the input at once: lines already read are not served.
    return serve([&]() -> std::optional<std::string_view> {
        std::optional<std::string_view> line = reader.next();
        if (signals.stopped()) return std::nullopt;
        return line;
    }, [&] { return !signals.stopped() && reader.line_ready(); }, [&] { return signals.stopped(); });
}

int HeadlessDoor::serve(const std::function<std::optional<std::string_view>()>& next_line,
                        const std::function<bool()>& line_ready, const std::function<bool()>& stopped) {
    const AppHandle& app = dispatcher_.app();
    try {
        if (hooks_.setup) hooks_.setup(app);
    } catch (...) {
        std::fprintf(stderr, "velquor: set-up failed: %s\n", describe(std::current_exception()).c_str());
        return 1;
    }
    if (hooks_.on_run_event) hooks_.on_run_event(app, RunEvent::Ready);

    // While more requests are waiting to be read, the output's writer
    // thread writes the answers, together as they gather, so none waits for
    // a later command still running here; the output is released before the
    // door waits for input again.
    while (std::optional<std::string_view> line = next_line()) {
        const bool more = line_ready();
        if (more) output_->hold();
        serve_line(*line);
        if (!more) output_->release();
    }
    output_->release();

    // A stop signal is an exit request, and an exit never waits for calls
    // still running: they are cancelled with the runtime.
    if (!stopped()) wait_for_open_calls();
    output_->flush();
    if (hooks_.on_run_event) {
        hooks_.on_run_event(app, RunEvent::ExitRequested);
        hooks_.on_run_event(app, RunEvent::Exit);
    }
    return 0;
}

void HeadlessDoor::serve_line(std::string_view line) {
    auto parsed = parse_request(line);
    if (!parsed) return;
    const json::Value& id = parsed->id;
    if (!parsed->request) {
        output_->answer(id, ipc::Answer::error(parsed->error));
        return;
    }
    Request& request = *parsed->request;
    const Dispatcher::Command* command = dispatcher_.find(request.cmd);
    if (!command) {
        output_->answer(id, ipc::Answer::error(command_not_found_text(request.cmd)));
        return;
    }
    ipc::Call call{std::move(request.cmd), std::move(request.args), ipc::Caller::local(), {}};
    if (command->answered_at_once()) {
        // Answered before dispatch returns, on this thread: the answer needs
        // neither a share of the output nor a place among the open calls.
        call.respond = [output = output_.get(), &id](ipc::Answer answer) { output->answer(id, answer); };
    } else {
        pending_->add();
        call.respond = [output = output_, pending = pending_, id](ipc::Answer answer) {
            output->answer(id, answer);
            pending->finish();
        };
    }
    dispatcher_.dispatch(*command, std::move(call));
}

void HeadlessDoor::wait_for_open_calls() {
    std::unique_lock lock(pending_->mutex);
    pending_->done.wait(lock, [&] { return pending_->open == 0; });
}

}  // namespace velquor::shell::headless
