/*
 * Shows tray icons through AppIndicator, with menus built by the window's GtkMenuView. Each tray
 * object is a thin handle on a shared TrayState, which owns the indicator, its menu and its
 * registration. The setters store the new value and apply it to the indicator. The handle may be
 * dropped on another thread, but the state's last step is posted to the main thread.
 */
#include "shell/gtk/tray_view_gtk.hpp"

#include <libayatana-appindicator/app-indicator.h>

#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/tray_registration.hpp"
#include "util/error.hpp"

namespace velquor::shell::gtk {
namespace {

// Everything the icon uses, dropped on the main thread only, so a menu
// rebuild there never meets an icon half gone.
struct TrayState {
    GtkMenuView* menus = nullptr;
    AppIndicator* indicator = nullptr;
    std::string id;
    std::unique_ptr<TrayRegistration> registration;  // goes before the indicator
    std::shared_ptr<plugins::MenuItem> menu;
    std::string title;
    bool visible = true;
    bool has_icon = false;

    ~TrayState() {
        registration.reset();
        // Null when the constructor threw before an indicator was made.
        if (!indicator) return;
        app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(indicator);
    }

    // Builds new widgets on every call and replaces the menu the indicator had. Without a menu
    // from the page, an empty one is set.
    void show_menu() {
        GtkWidget* shell = menu ? menus->build_menu(*menu, nullptr) : gtk_menu_new();
        gtk_widget_show_all(shell);
        app_indicator_set_menu(indicator, GTK_MENU(shell));  // takes the floating reference
    }

    // The icon is active only when it is both wanted and has an image: set_visible(true) before
    // the first set_icon_file leaves it passive, and the file then brings it up.
    void show_status() {
        app_indicator_set_status(indicator, visible && has_icon ? APP_INDICATOR_STATUS_ACTIVE
                                                                : APP_INDICATOR_STATUS_PASSIVE);
    }
};

class AppIndicatorTray : public plugins::TrayNative {
public:
    AppIndicatorTray(GtkMenuView* menus, const std::string& id) : state_(std::make_shared<TrayState>()) {
        state_->menus = menus;
        state_->id = id;
        state_->indicator = app_indicator_new(id.c_str(), "", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        if (!state_->indicator) throw Error("the tray icon cannot be made");
        state_->show_menu();
        // A menu the page changes is built again where the tray shows it.
        menus->on_change([weak = std::weak_ptr<TrayState>(state_)] {
            // The listener stays with the view after the icon is gone, so it holds the state
            // weakly and then does nothing. An icon without a menu has nothing to rebuild.
            if (auto state = weak.lock(); state && state->menu) state->show_menu();
        });
    }

    // The last reference may go on a worker thread (resources|close).
    ~AppIndicatorTray() override {
        // The handle gives up its reference here, on whichever thread it runs; the posted task
        // carries it and drops it on the main thread.
        post_to_main([state = std::move(state_)]() mutable { state.reset(); });
    }

    void set_icon_file(const std::filesystem::path& png) override {
        // The title stored so far goes along as the icon's description. A title set later changes
        // only the indicator's title until the next icon file.
        app_indicator_set_icon_full(state_->indicator, png.c_str(), state_->title.c_str());
        state_->has_icon = true;
        state_->show_status();
    }

    void set_menu(std::shared_ptr<plugins::MenuItem> menu) override {
        state_->menu = std::move(menu);
        state_->show_menu();
    }

    void set_title(const std::string& title) override {
        state_->title = title;
        app_indicator_set_title(state_->indicator, title.c_str());
    }

    void set_visible(bool visible) override {
        state_->visible = visible;
        state_->show_status();
    }

    void when_registered(const plugins::TrayRegisterLimits& limits,
                         std::function<void(plugins::TrayRegistered)> done) override {
        // A second call replaces the first: the new registration is started, then the old one is
        // destroyed, and if that was still waiting its `done` is never called.
        state_->registration =
            std::make_unique<TrayRegistration>(state_->indicator, state_->id, limits, std::move(done));
    }

private:
    std::shared_ptr<TrayState> state_;
};

}  // namespace

std::unique_ptr<plugins::TrayNative> GtkTrayView::create(const std::string& id) {
    return std::make_unique<AppIndicatorTray>(menus_, id);
}

}  // namespace velquor::shell::gtk
