#include "app/run_window.hpp"
#include "app/window_module_abi.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>

#include "app/app_folders_from_options.hpp"
#include "app/context_thread.hpp"
#include "app/exit.hpp"
#include "app/exit_deadline.hpp"
#include "app/new_build_start.hpp"
#include "app/second_instance.hpp"
#include "app/setup_hook.hpp"
#include "commands/command_table.hpp"
#include "commands/families.hpp"
#include "config/app_origins.hpp"
#include "config/asset_request.hpp"
#include "config/path_scope.hpp"
#include "platform/app_folders.hpp"
#include "platform/environment.hpp"
#include "platform/running_program.hpp"
#include "runtime/runtime.hpp"
#include "shell/app_handle.hpp"
#include "shell/dispatcher.hpp"
#include "shell/gtk/helper_windows_gtk.hpp"
#include "shell/gtk/window_door.hpp"
#include "shell/gtk/window_events.hpp"
#include "shell/plugins/app_plugin.hpp"
#include "shell/plugins/asset_protocol.hpp"
#include "shell/plugins/door_slot.hpp"
#include "shell/plugins/event_plugin.hpp"
#include "shell/plugins/path_plugin.hpp"
#include "shell/plugins/plugin_host.hpp"
#include "shell/plugins/single_instance.hpp"
#include "shell/plugins/standard_plugins.hpp"
#include "util/error.hpp"
#include "util/os_error.hpp"

#ifndef VELQUOR_SHELL_VERSION
#define VELQUOR_SHELL_VERSION "0.0.0"
#endif

namespace velquor::app {
namespace {

namespace plugins = shell::plugins;

void fail_line(const std::string& text) { std::fprintf(stderr, "velquor: %s\n", text.c_str()); }

plugins::SecondLaunch this_launch(const WindowOptions& options) {
    plugins::SecondLaunch launch;
    launch.args = options.argv;
    std::error_code ec;
    launch.cwd = std::filesystem::current_path(ec).string();
    return launch;
}

// The embedded front end, answered on the blocking pool: a page may be
// large and is decompressed on every request.
shell::gtk::SchemeHandler asset_handler(const shell::AppHandle& app, const AppContext& context) {
    return [app, &context](ipc::SchemeRequest request, ipc::SchemeResponder respond) {
        runtime::Runtime& rt = app.runtime();
        rt.spawn([&rt, &context, request = std::move(request), respond = std::move(respond)]() -> runtime::Task<> {
            auto job = [&] {
                return config::answer_asset_request(context.assets, context.configuration.security, request.uri);
            };
            ipc::SchemeResponse answer = co_await rt.spawn_blocking(std::move(job));
            respond(std::move(answer));
        });
    };
}

// Files of the data folder for the page, within the asset scope, read on
// the blocking pool.
shell::gtk::SchemeHandler asset_protocol_handler(const shell::AppHandle& app, const AppContext& context) {
    return [app, &context](ipc::SchemeRequest request, ipc::SchemeResponder respond) {
        runtime::Runtime& rt = app.runtime();
        rt.spawn([&rt, app, &context, request = std::move(request), respond = std::move(respond)]() -> runtime::Task<> {
            auto job = [&] {
                try {
                    const config::PathScope scope(context.configuration.security.asset_scope, app.data_dir(),
                                                  app.folders().program_file);
                    return plugins::answer_asset_protocol(scope, request);
                } catch (...) {
                    ipc::SchemeResponse refused;  // no data folder: nothing is in scope
                    refused.status = 403;
                    return refused;
                }
            };
            ipc::SchemeResponse answer = co_await rt.spawn_blocking(std::move(job));
            respond(std::move(answer));
        });
    };
}

// The launch's message is read on the blocking pool, so a peer that is slow
// to send it never holds up the window; the window is raised back on the
// main thread.
void hear_second_launch(const shell::AppHandle& app, plugins::DoorControl& door, UniqueFd peer) {
    runtime::Runtime& rt = app.runtime();
    auto connection = std::make_shared<UniqueFd>(std::move(peer));
    rt.spawn([&rt, app, &door, connection]() -> runtime::Task<> {
        auto read = [connection](const runtime::CancelToken& stop) {
            return plugins::SingleInstance::read_launch(*connection, stop);
        };
        std::optional<plugins::SecondLaunch> launch = co_await rt.spawn_blocking(std::move(read));
        if (!launch) co_return;
        shell::gtk::WindowDoor::post([app, &door, launch = std::move(*launch)] {
            on_second_instance(app, door, launch.args, launch.cwd);
        });
    });
}

// WebKit's website data and caches, inside the app's data folder. The web
// context makes its folders there as soon as it is made, with the process's
// umask, so the data folder is made this user's alone first. Without a data
// folder, or with one set-up refuses (it says why and stops the start), the
// context keeps nothing.
std::filesystem::path web_data_dir(const shell::AppHandle& app) {
    try {
        make_own_folders_private(app, ::geteuid());
        return app.data_dir() / "webkit";
    } catch (...) {
        return {};
    }
}

// The program's own file, read once at start. An update renames a new
// program over it while this one runs; from then on /proc/self/exe names the
// old, deleted image, and a restart must start the file at the path instead.
std::string own_program_path() {
    const auto self = platform::running_program_path();
    return self ? self->string() : std::string("/proc/self/exe");
}

// A start that ends before it tried anything of its build (it handed over
// to the running window, or had no display to show one on): an update's
// new build is not judged by it, and gets its try back.
int tried_nothing(int status) {
    note_start(plugins::StartNote::Unjudged);
    return status;
}

}  // namespace

int run_window(const WindowOptions& options, const WindowStart& start) {
    const std::string program = own_program_path();
    const platform::EnvLookup env = platform::process_environment();
    // First in, last out: it watches all the clean-up.
    std::optional<ExitDeadline> deadline(std::in_place);

    // 1. Single instance first: a second launch hands over and ends here.
    //    Without a socket of its own (another user may have taken its place
    //    in a shared temp folder first) the window still opens, alone.
    //    A restart passes its listener on: a launch in between waits for
    //    this instance.
    std::optional<plugins::SingleInstance> instance;
    try {
        const std::filesystem::path socket = plugins::single_instance_socket(env, platform::kAppIdentifier);
        if (const std::optional<int> passed = take_passed_instance_socket())
            instance.emplace(plugins::SingleInstance::adopt(UniqueFd(*passed), socket));
        else
            instance.emplace(plugins::SingleInstance::claim(socket, this_launch(options)));
    } catch (...) {
        fail_line("starting without the single-instance hand-over: " + describe(std::current_exception()));
    }
    if (instance && instance->role() == plugins::SingleInstance::Role::Secondary)
        return tried_nothing(0);  // handed over: this start shows no page

    runtime::Runtime rt;
    auto listeners = std::make_shared<plugins::EventListeners>();
    auto events = std::make_shared<shell::gtk::WindowEvents>(listeners);
    shell::AppHandle::Parts parts;
    parts.runtime = &rt;
    parts.events = events;
    folders_from_options(options.data_dir, env, parts);
    shell::AppHandle app(std::move(parts));

    // 2. The plug-ins, in their order.
    plugins::PluginHost host(app);
    plugins::DoorSlot door;
    plugins::StandardPlugins standard;
    standard.door = &door;
    plugins::register_standard_plugins(host, standard);

    // 3. The lab scheme, answered on the blocking pool.
    std::vector<shell::gtk::CustomScheme> schemes;
    schemes.push_back({kLabScheme, [app, serve = start.serve_labs](ipc::SchemeRequest request,
                                                                   ipc::SchemeResponder respond) {
                           lab_scheme_handler(app, std::move(request), std::move(respond), serve);
                       }});

    // 4. and 5. Set-up hook and dispatcher; own commands only from "main" on the app's origin.
    shell::Dispatcher dispatcher(app, commands::command_table(), config::command_channel_policy());
    commands::register_all_commands(dispatcher);

    // 6. The built-in configuration, on its own thread. A thread that cannot
    //    be made ends the start-up with its message (see main).
    AppContext context = build_context_on_thread(start.build_context);

    // 7. The application: rules, the shell's own commands, the window.
    host.set_access_rules(context.access_rules);
    try {
        standard.updater->configure(
            plugins::updater_settings_from(context.configuration, app.folders().temp_dir, kWindowModuleBuild));
    } catch (...) {
        // Without folders set-up stops anyway; the updater stays unconfigured.
    }
    host.add(plugins::app_plugin({context.configuration.identifier, context.configuration.product_name,
                                  context.configuration.version, VELQUOR_SHELL_VERSION, std::nullopt}));
    host.add(plugins::path_plugin());
    const config::WindowConfig& window = context.configuration.main_window();
    host.add(plugins::event_plugin(listeners, window.label));
    schemes.push_back({std::string(config::kAppScheme), asset_handler(app, context)});
    schemes.push_back({std::string(plugins::kAssetScheme), asset_protocol_handler(app, context)});

    if (!shell::gtk::WindowDoor::open_display()) {
        fail_line("cannot open the display");
        return tried_nothing(2);  // as with no display at all
    }
    int status = 0;
    bool restart = false;
    int passed_socket = -1;
    {
        const shell::gtk::WindowDoor* opened = nullptr;
        shell::gtk::WindowDoorParts door_parts;
        door_parts.dispatcher = &dispatcher;
        door_parts.plugins = &host;
        door_parts.events = events;
        door_parts.listeners = listeners;
        door_parts.resources = standard.resources;
        door_parts.window = window;
        door_parts.icon = context.default_icon;
        door_parts.app_origin = std::string(config::kAppSchemeOrigin);
        door_parts.schemes = std::move(schemes);
        door_parts.web_data_dir = web_data_dir(app);
        door_parts.setup = [more = start.set_up_more](const shell::AppHandle& a) {
            setup_app(a);
            if (more) more(a);
        };
        door_parts.on_run_event = [&](const shell::AppHandle& a, shell::RunEvent event) {
            if (event == shell::RunEvent::Exit) {
                const bool restarting = opened && opened->restart_requested();
                const int code = opened ? opened->exit_code() : 0;
                // A launch from now on opens a window of its own; during a
                // restart it waits for the restarted instance.
                if (!restarting) instance.reset();
                deadline->arm(kExitLimit, code);
            }
            on_run_event(a, event);
        };
        // A new build an update left unconfirmed is confirmed by this start.
        door_parts.on_first_answer = [program, watch = start.update_watch] {
            confirm_this_start(program, kWindowModuleBuild, watch);
        };
        door_parts.on_page_loaded = [] { note_start(plugins::StartNote::Loaded); };
        door_parts.watch_fd = instance ? instance->listen_fd() : -1;
        door_parts.on_watch_readable = [&] {
            if (!instance) return;
            if (auto peer = instance->accept_peer()) hear_second_launch(app, door, std::move(*peer));
        };
        shell::gtk::WindowDoor window_door(std::move(door_parts));
        opened = &window_door;
        door.set(&window_door);
        app.manage(shell::gtk::make_helper_windows(window_door.web_context(), start.helper_windows));

        // 8. The loop, until the window closes or an exit is asked for.
        status = window_door.run();
        restart = window_door.restart_requested();
        door.set(nullptr);
        if (restart && instance) passed_socket = std::move(*instance).pass_on();
        instance.reset();
        deadline->arm(kExitLimit, status);

        // States go first, while the runtime still runs (see run_headless).
        app.states().release_all();
        rt.shutdown();
    }
    if (restart) {
        // The clean-up is done: a watch of the new build's start has its own
        // limit. As with a restart in place, nothing more is torn down.
        deadline.reset();
        std::fflush(nullptr);
        // The socket goes on listening in the restarted program.
        restart_program(program, options.argv, kWindowModuleBuild, passed_socket, start.update_watch);
    }
    return status;
}

}  // namespace velquor::app
