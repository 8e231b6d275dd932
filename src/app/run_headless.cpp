/*
 * Builds the app core around one runtime and lets the headless door drive it from the input
 * descriptor. The door and the app's events share one line output. Test overrides are applied
 * before the dispatcher exists, and one that fails with an Error ends the run with status 1. Once
 * the door returns, states are released first and the runtime is shut down after them.
 */
#include "app/run_headless.hpp"

#include <cstdio>
#include <exception>
#include <memory>

#include "app/app_folders_from_options.hpp"
#include "app/exit.hpp"
#include "app/exit_deadline.hpp"
#include "app/file_clock.hpp"
#include "app/setup_hook.hpp"
#include "commands/command_table.hpp"
#include "commands/families.hpp"
#include "modules/bundled_compilers/toolchain_sources.hpp"
#include "platform/app_folders.hpp"
#include "platform/environment.hpp"
#include "runtime/runtime.hpp"
#include "shell/app_handle.hpp"
#include "shell/dispatcher.hpp"
#include "shell/headless/headless_door.hpp"
#include "shell/headless/line_output.hpp"
#include "util/error.hpp"
#include "util/lock_wait.hpp"
#include "util/nofollow_file.hpp"

namespace velquor::app {

int run_headless(const HeadlessOptions& options, int in_fd, int out_fd) {
    ExitDeadline deadline;  // first in, last out: it watches all the clean-up
    // Set before the app or any command exists, so no wait of theirs can start under the usual
    // bound.
    if (options.test_lock_wait) set_lock_wait_limit(*options.test_lock_wait);
    runtime::Runtime rt;
    auto output = std::make_shared<shell::headless::LineOutput>(out_fd);

    shell::AppHandle::Parts parts;
    parts.runtime = &rt;
    parts.events = output;
    folders_from_options(options.data_dir, platform::process_environment(), parts);
    if (options.test_clock) {
        try {
            parts.clock = std::make_shared<FileClock>(*options.test_clock);
        } catch (const Error& e) {
            std::fprintf(stderr, "velquor: %s\n", e.full_text().c_str());
            return 1;
        }
    }
    // The parts are moved away here, so the folders and the test clock must be filled in above.
    shell::AppHandle app(std::move(parts));
    if (options.test_toolchain_sources) {
        try {
            app.manage(std::make_shared<bundled_compilers::ToolchainSources>(
                bundled_compilers::read_toolchain_sources(read_file_nofollow(*options.test_toolchain_sources))));
        } catch (const Error& e) {
            std::fprintf(stderr, "velquor: %s\n", e.full_text().c_str());
            return 1;
        }
    }

    shell::Dispatcher dispatcher(app, commands::command_table());
    commands::register_all_commands(dispatcher);

    auto on_event = [&deadline](const shell::AppHandle& a, shell::RunEvent event) {
        // The door has not returned a status yet, so 0 is passed here; the call after run() passes
        // the real one.
        if (event == shell::RunEvent::Exit) deadline.arm(kExitLimit, 0);
        on_run_event(a, event);
    };
    auto setup = [&options](const shell::AppHandle& a) { setup_app(a, options.setup); };
    // The hooks borrow the deadline and the options, which both outlive the door.
    shell::headless::HeadlessDoor door(dispatcher, output, {setup, on_event});
    const int status = door.run(in_fd);
    deadline.arm(kExitLimit, status);

    // States go first, while the runtime still runs: one that owns I/O
    // objects must not outlive the context they were made on. Tasks still
    // holding a state keep it until the shutdown destroys them.
    app.states().release_all();
    rt.shutdown();
    return status;
}

}  // namespace velquor::app
