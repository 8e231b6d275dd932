#include "shell/gtk/helper_windows_gtk.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <future>
#include <map>
#include <string>

#include "shell/gtk/main_thread.hpp"
#include "util/error.hpp"

namespace velquor::shell::gtk {
namespace {

constexpr auto kMainThreadWait = std::chrono::seconds(5);

class GtkHelperWindows : public HelperWindows, public std::enable_shared_from_this<GtkHelperWindows> {
public:
    void open(const std::string& label, const std::string& url, bool visible) override {
        auto result = std::make_shared<std::promise<std::string>>();
        std::future<std::string> done = result->get_future();
        std::weak_ptr<GtkHelperWindows> self = weak_from_this();
        post_to_main([self, label, url, visible, result] {
            auto me = self.lock();
            if (!me) return result->set_value("the app is closing");
            result->set_value(me->open_on_main(label, url, visible));
        });
        if (done.wait_for(kMainThreadWait) != std::future_status::ready)
            throw Error("the window system did not answer");
        if (std::string failure = done.get(); !failure.empty()) throw Error(failure);
    }

    void close(const std::string& label) override {
        std::weak_ptr<GtkHelperWindows> self = weak_from_this();
        post_to_main([self, label] {
            auto me = self.lock();
            if (!me) return;
            if (auto it = me->windows_.find(label); it != me->windows_.end()) gtk_window_close(it->second);
        });
    }

private:
    struct Key {
        std::weak_ptr<GtkHelperWindows> owner;
        std::string label;
    };
    static void on_destroy(GtkWidget*, gpointer data) {
        auto* key = static_cast<Key*>(data);
        if (auto me = key->owner.lock()) me->windows_.erase(key->label);
    }
    static void free_key(gpointer data, GClosure*) { delete static_cast<Key*>(data); }

    // "" when opened, else why not. Main thread only, as is windows_.
    std::string open_on_main(const std::string& label, const std::string& url, bool visible) {
        if (label == "main" || windows_.count(label)) return "a window labelled " + label + " already exists";
        GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        // A view of its own, without the main window's content manager: no
        // channel to the app's commands.
        GtkWidget* view = webkit_web_view_new();
        gtk_container_add(GTK_CONTAINER(window), view);
        windows_[label] = window;
        g_signal_connect_data(window, "destroy", G_CALLBACK(on_destroy), new Key{weak_from_this(), label}, free_key,
                              GConnectFlags(0));
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url.c_str());
        if (visible) gtk_widget_show_all(GTK_WIDGET(window));
        return {};
    }

    std::map<std::string, GtkWindow*> windows_;
};

}  // namespace

std::shared_ptr<HelperWindows> make_helper_windows() { return std::make_shared<GtkHelperWindows>(); }

}  // namespace velquor::shell::gtk
