#pragma once
// The headless door: drives the dispatcher from JSON lines, for scripts,
// integration tests and CI. It plays the event loop's part: set-up runs
// first on the calling (main) thread, then each line is dispatched there,
// so synchronous commands answer in order and asynchronous ones from their
// tasks. At the end of input it waits until every accepted call has been
// answered and its answer written, then delivers Exit. SIGTERM, SIGINT and SIGHUP end the input
// too, but then nothing waits for open calls. The caller is trusted: it is
// local.
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app_handle.hpp"
#include "shell/dispatcher.hpp"
#include "shell/headless/line_output.hpp"
#include "shell/run_event.hpp"

namespace velquor::shell::headless {

struct DoorHooks {
    std::function<void(const AppHandle&)> setup;  // a throw ends the run
    std::function<void(const AppHandle&, RunEvent)> on_run_event;
};

class HeadlessDoor {
public:
    HeadlessDoor(Dispatcher& dispatcher, std::shared_ptr<LineOutput> output, DoorHooks hooks);

    // 0 after the end of input; 1 when set-up failed (its text goes to
    // standard error).
    int run(std::istream& in);
    // The same from a descriptor (standard input), stopped early by the
    // stop signals.
    int run(int in_fd);

private:
    // next_line: a line valid until its next call. line_ready: another line
    // is already there to be read without waiting.
    int serve(const std::function<std::optional<std::string_view>()>& next_line, const std::function<bool()>& line_ready,
              const std::function<bool()>& stopped);
    void serve_line(std::string_view line);
    void wait_for_open_calls();

    struct Pending;
    Dispatcher& dispatcher_;
    std::shared_ptr<LineOutput> output_;
    DoorHooks hooks_;
    std::shared_ptr<Pending> pending_;
};

}  // namespace velquor::shell::headless
