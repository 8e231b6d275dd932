#pragma once
// The desktop door: the window "main" from the built-in configuration, with
// a WebKitGTK web view showing the front end from the app's own scheme. The
// page's calls come over the command channel: the program's own commands go
// to the dispatcher, "plugin:" calls to the plug-in host. Events go back
// through WindowEvents. GTK and WebKit stay inside this folder.
//
//   if (!gtk::WindowDoor::open_display()) return 1;
//   gtk::WindowDoor door(parts);
//   int status = door.run();      // set-up, Ready, the loop, Exit
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/window_config.hpp"
#include "config/window_icon.hpp"
#include "shell/app_handle.hpp"
#include "shell/dispatcher.hpp"
#include "shell/gtk/window_events.hpp"
#include "shell/plugins/door_control.hpp"
#include "shell/plugins/plugin_host.hpp"
#include "shell/plugins/resource_table.hpp"
#include "shell/run_event.hpp"
#include "ipc/uri_scheme.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace velquor::shell::gtk {

// Answers one request of a custom scheme. Called on the main thread; may
// answer later and from any thread, exactly once.
using SchemeHandler = std::function<void(ipc::SchemeRequest, ipc::SchemeResponder)>;

struct CustomScheme {
    std::string name;
    SchemeHandler handler;
};

struct WindowDoorParts {
    Dispatcher* dispatcher = nullptr;
    plugins::PluginHost* plugins = nullptr;
    std::shared_ptr<WindowEvents> events;
    std::shared_ptr<plugins::EventListeners> listeners;
    std::shared_ptr<plugins::ResourceTable> resources;  // menus and the images they show
    config::WindowConfig window;
    config::WindowIcon icon;
    std::string app_origin;  // e.g. "velquor://localhost": the page's address is app_origin + "/" + window.url
    std::vector<CustomScheme> schemes;
    // WebKit's website data and caches go under this folder; empty: they
    // stay in memory and nothing is written.
    std::filesystem::path web_data_dir;

    std::function<void(const AppHandle&)> setup;  // a throw ends the run with status 1
    std::function<void(const AppHandle&, RunEvent)> on_run_event;

    // Called once, after the page's first command was answered: the start
    // of this build is known to work.
    std::function<void()> on_first_answer;
    // Called each time the window's page has finished loading.
    std::function<void()> on_page_loaded;

    // A descriptor the loop watches (the single-instance socket), or -1.
    int watch_fd = -1;
    std::function<void()> on_watch_readable;
};

class WindowDoor : public plugins::DoorControl {
public:
    // Initialises GTK; false when there is no display to open.
    static bool open_display();
    // Runs `work` on the main thread at the loop's next turn (at once when
    // called there); work posted after the loop has ended never runs.
    static void post(std::function<void()> work);

    // Builds the window (shown at once) and adds the window, web-view and
    // menu commands to the plug-in host. The page loads once set-up has run.
    explicit WindowDoor(WindowDoorParts parts);
    ~WindowDoor() override;
    WindowDoor(const WindowDoor&) = delete;
    WindowDoor& operator=(const WindowDoor&) = delete;

    // Runs set-up, reports Ready, runs the loop until the window closes or an
    // exit is asked for, then reports Exit. Returns the exit status.
    int run();
    bool restart_requested() const noexcept;
    // The web context of the door's views, with its schemes and data
    // folders; helper windows make their views in it too.
    WebKitWebContext* web_context() const noexcept;
    // The status the run ends with, as far as it is known yet.
    int exit_code() const noexcept;

    bool has_window(std::string_view label) const override;
    void unminimize(std::string_view label) override;
    void set_focus(std::string_view label) override;
    void request_exit(int code) override;
    void request_restart() override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace velquor::shell::gtk
