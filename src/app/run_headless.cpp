#include "app/run_headless.hpp"

#include <exception>
#include <memory>

#include "app/context_thread.hpp"
#include "app/exit.hpp"
#include "app/setup_hook.hpp"
#include "commands/command_table.hpp"
#include "commands/families.hpp"
#include "platform/app_folders.hpp"
#include "platform/environment.hpp"
#include "runtime/runtime.hpp"
#include "shell/app_handle.hpp"
#include "shell/dispatcher.hpp"
#include "shell/headless/headless_door.hpp"
#include "shell/headless/line_output.hpp"

namespace velquor::app {
namespace {

// The folders as the shell resolves them; a failure is kept and met by
// whoever asks for a folder (set-up stops at the data folder).
void resolve_folders(const HeadlessOptions& options, shell::AppHandle::Parts& parts) {
    const platform::EnvLookup env = platform::process_environment();
    try {
        platform::AppFolders folders = platform::AppFolders::resolve(env);
        if (options.data_dir) folders = folders.with_data_dir(*options.data_dir);
        parts.folders = std::make_shared<platform::AppFolders>(std::move(folders));
    } catch (...) {
        if (!options.data_dir) {
            parts.folders_error = std::current_exception();
            return;
        }
        platform::AppFolders folders;
        folders.data_dir = *options.data_dir;
        folders.log_dir = *options.data_dir / "logs";
        folders.temp_dir = platform::private_temp_dir(env);
        parts.folders = std::make_shared<platform::AppFolders>(std::move(folders));
    }
}

}  // namespace

int run_headless(const HeadlessOptions& options, std::istream& in, int out_fd) {
    runtime::Runtime rt;
    auto output = std::make_shared<shell::headless::LineOutput>(out_fd);

    shell::AppHandle::Parts parts;
    parts.runtime = &rt;
    parts.events = output;
    resolve_folders(options, parts);
    shell::AppHandle app(std::move(parts));

    shell::Dispatcher dispatcher(app, commands::command_table());
    commands::register_all_commands(dispatcher);

    // Nothing of the context is used without a window yet, but it is built
    // the same way so a fault in it shows here too.
    (void)build_context_on_thread();

    shell::headless::HeadlessDoor door(dispatcher, output, {setup_app, on_run_event});
    const int status = door.run(in);

    // States go first, while the runtime still runs: one that owns I/O
    // objects must not outlive the context they were made on. Tasks still
    // holding a state keep it until the shutdown destroys them.
    app.states().release_all();
    rt.shutdown();
    return status;
}

}  // namespace velquor::app
