/*
 * Watches files and folders through inotify and sends their changes to the page as an event the
 * caller names. The watch command builds a Watch, adds the checked paths, starts its thread and
 * returns the number under which the table keeps it. The thread waits in poll, turns kernel events
 * into pending changes and emits them once they are due. Closing the resource lets the destructor
 * stop and join the thread.
 */
#include "shell/plugins/fs_watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "shell/plugins/access_gate.hpp"
#include "shell/plugins/event_listeners.hpp"
#include "shell/plugins/fs_scoped_path.hpp"
#include "shell/plugins/plugin_args.hpp"
#include "util/error.hpp"
#include "util/json/writer.hpp"
#include "util/log/log.hpp"
#include "util/unique_fd.hpp"

namespace velquor::shell::plugins::fs_detail {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// IN_DONT_FOLLOW is no event but a rule for adding: a link is watched itself, not what it points
// to.
constexpr std::uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_DONT_FOLLOW;

// The first matching bit decides. IN_CREATE with IN_ISDIR gives create/folder; IN_MODIFY and
// IN_CLOSE_WRITE both fall through to the data change at the end. The two halves of a rename stay
// separate changes, "from" and "to".
json::Value kind_of(std::uint32_t mask) {
    const char* what = (mask & IN_ISDIR) ? "folder" : "file";
    if (mask & IN_CREATE) return json::Object{{"create", json::Object{{"kind", what}}}};
    if (mask & (IN_DELETE | IN_DELETE_SELF)) return json::Object{{"remove", json::Object{{"kind", what}}}};
    if (mask & (IN_MOVED_FROM | IN_MOVE_SELF))
        return json::Object{{"modify", json::Object{{"kind", "rename"}, {"mode", "from"}}}};
    if (mask & IN_MOVED_TO) return json::Object{{"modify", json::Object{{"kind", "rename"}, {"mode", "to"}}}};
    if (mask & IN_ATTRIB) return json::Object{{"modify", json::Object{{"kind", "metadata"}, {"mode", "any"}}}};
    return json::Object{{"modify", json::Object{{"kind", "data"}, {"mode", "content"}}}};
}

class Watch : public Resource {
public:
    Watch(AppHandle app, config::PathScope scope, std::string event, bool recursive,
          std::optional<std::chrono::milliseconds> delay)
        : app_(std::move(app)), scope_(std::move(scope)), event_(std::move(event)), recursive_(recursive), delay_(delay) {
        // Must not block: read_events reads until nothing is left, and a blocking read would then
        // hold the thread away from the stop signal.
        inotify_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        stop_.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
        if (!inotify_ || !stop_) fail_os("failed to watch", "");
    }
    ~Watch() override {
        // Makes stop_ readable, which wakes poll even when it waits without a limit. The join must
        // finish before the members go, as the thread uses them. If add threw before start, there
        // is no thread to join.
        const std::uint64_t one = 1;
        if (::write(stop_.get(), &one, sizeof one) < 0) { /* the thread also ends with the process */ }
        if (thread_.joinable()) thread_.join();
    }

    // `announce`: for a folder that appeared while watched, what is already
    // in it was made before its watch and is reported as created.
    void add(const fs::path& path, bool announce = false) {
        // Watched before its contents are listed, here and for the subfolders below: something
        // made meanwhile is found by the listing or reported by the watch.
        add_one(path);
        std::error_code ec;
        if (!recursive_ || !fs::is_directory(fs::symlink_status(path, ec))) return;
        for (fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec)) {
            std::error_code kind;
            const bool folder = it->is_directory(kind) && !it->is_symlink(kind);
            // A refused entry (a protected folder) is neither watched, entered nor told of.
            if (!scope_.allows(it->path())) {
                if (folder) it.disable_recursion_pending();
                continue;
            }
            if (announce) note(it->path(), IN_CREATE | (folder ? IN_ISDIR : 0));
            // Files need no watch of their own, since the one on their folder reports them.
            if (folder) add_one(it->path());
        }
    }

    // Call once, after the first paths are added: assigning over a running std::thread ends the
    // process.
    void start() { thread_ = std::thread([this] { run(); }); }

private:
    void add_one(const fs::path& path) {
        const int wd = ::inotify_add_watch(inotify_.get(), path.c_str(), kMask);
        if (wd < 0) fail_os("failed to watch", path);
        std::lock_guard lock(mutex_);
        // The kernel returns the same number for a folder already watched, so this also updates
        // its path: after "/data/a" is moved to "/data/b" and added again, later events carry the
        // new name.
        folders_[wd] = path;
    }

    // Queues a change unless the same path with the same type is already waiting; types are
    // compared by their JSON text. A different type for that path is kept, in order.
    void note(const fs::path& path, std::uint32_t mask) {
        json::Value type = kind_of(mask);
        // With a delay, one change of a path is sent once.
        for (const auto& p : pending_)
            if (p.path == path && json::write(p.type) == json::write(type)) return;
        pending_.push_back({path, std::move(type)});
        // Only the first waiting change sets the time, so steady activity cannot put off the
        // sending. With a delay of 500 ms, changes at 0 and 400 ms both go out at about 500.
        if (!due_) due_ = Clock::now() + delay_.value_or(std::chrono::milliseconds(0));
    }

    void flush() {
        for (auto& p : pending_) {
            json::Object payload{{"type", std::move(p.type)},
                                 {"paths", json::Array{json::Value(p.path.string())}},
                                 {"attrs", json::Object{}}};
            try {
                app_.events().emit(event_, json::write(json::Value(std::move(payload))));
            } catch (const Error& e) {
                // One failed delivery is logged and the remaining changes are still sent.
                log::warn("app_lib::shell::fs", "a change was not delivered: {}", e.context());
            }
        }
        pending_.clear();
        // With no due time, run waits without a limit again.
        due_.reset();
    }

    void read_events() {
        // Aligned because records are read in place through a cast pointer; large enough for many
        // events, each with the longest file name.
        alignas(struct inotify_event) char buffer[16 * 1024];
        for (;;) {
            const ssize_t n = ::read(inotify_.get(), buffer, sizeof buffer);
            // Usually EAGAIN, meaning the queue is empty.
            if (n <= 0) return;
            for (char* at = buffer; at < buffer + n;) {
                auto* e = reinterpret_cast<struct inotify_event*>(at);
                // Records vary in length: a 16-byte header plus len bytes of padded name. Moving
                // on here, before the checks, lets each continue below go to the next record.
                at += sizeof(struct inotify_event) + e->len;
                fs::path base;
                {
                    // Held only while the path is looked up and copied. add() further down locks
                    // the same mutex in add_one, and std::mutex is not recursive, so a longer hold
                    // would deadlock.
                    std::lock_guard lock(mutex_);
                    auto it = folders_.find(e->wd);
                    if (it == folders_.end()) continue;
                    base = it->second;
                    // The kernel's last word on a watch that has ended; its number is forgotten.
                    if (e->mask & IN_IGNORED) {
                        folders_.erase(it);
                        continue;
                    }
                }
                // An event about the watched item itself has no name, so base is the path.
                const fs::path path = e->len ? base / e->name : base;
                if (!scope_.allows(path)) continue;
                note(path, e->mask);
                // inotify does not cover subfolders by itself, so a folder made or moved in needs
                // its own watches.
                if (recursive_ && (e->mask & IN_ISDIR) && (e->mask & (IN_CREATE | IN_MOVED_TO))) {
                    try {
                        add(path, true);
                    } catch (const Error&) {
                        // Gone again already, or no watches left; the change is still reported.
                    }
                }
            }
        }
    }

    void run() {
        for (;;) {
            int timeout = -1;
            if (due_) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*due_ - Clock::now()).count();
                // -1 waits for events alone. With 120 ms left poll gets 120, and a time already
                // past gives 0. The cap on delayMs keeps the value well within int.
                timeout = left < 0 ? 0 : static_cast<int>(left);
            }
            struct pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
            const int rc = ::poll(fds, 2, timeout);
            if (rc < 0 && errno != EINTR) return;
            // Looked at before anything else, so changes still pending when the watch is closed
            // are not sent.
            if (fds[1].revents) return;
            if (fds[0].revents & POLLIN) read_events();
            // Without a delay, changes just read are already due and go out in this same round.
            if (due_ && Clock::now() >= *due_) flush();
        }
    }

    struct Pending {
        fs::path path;
        json::Value type;
    };

    AppHandle app_;
    config::PathScope scope_;
    std::string event_;
    bool recursive_;
    std::optional<std::chrono::milliseconds> delay_;
    UniqueFd inotify_;
    UniqueFd stop_;
    // Guards folders_ alone.
    std::mutex mutex_;
    std::map<int, fs::path> folders_;
    std::vector<Pending> pending_;  // the watch thread's own
    // Set exactly while something is pending.
    std::optional<Clock::time_point> due_;
    std::thread thread_;
};

PluginResult watch(const std::shared_ptr<ResourceTable>& resources, PluginContext& c, json::Object* args) {
    auto paths = arg<std::vector<std::string>>(c, args, "paths");
    auto event = arg<std::string>(c, args, "onEvent");
    // Checked before any watch is set up, so a bad name costs nothing.
    if (!is_valid_event_name(event))
        throw Error(json::invalid_args("onEvent", c.command,
                                       "an event name holds only letters, digits, \"-\", \"/\", \":\" and \"_\""));
    const bool recursive = option_flag(c, args, "options", "recursive", false);
    std::optional<std::chrono::milliseconds> delay;
    if (const json::Value* options = args ? args->find("options") : nullptr; options && options->is_object()) {
        // A delayMs that is no unsigned number is ignored, as if not given; 90000 is lowered to
        // 60000.
        if (const json::Value* d = options->find("delayMs"); d && d->is_u64())
            delay = std::chrono::milliseconds(std::min<std::uint64_t>(d->as_u64(), 60'000));
    }
    auto scope = c.gate->fs_scope();
    auto w = std::make_shared<Watch>(c.app, scope, std::move(event), recursive, delay);
    // One refused or unwatchable path fails the whole command: w is dropped, no thread has started
    // and no number is returned.
    for (const auto& given : paths) w->add(scoped_target(scope, given));
    w->start();
    return json::Value(resources->add(std::move(w)));
}

}  // namespace

// Both handlers hold the table by shared pointer, so it lives as long as the commands do.
std::vector<PluginCommand> watch_commands(std::shared_ptr<ResourceTable> resources) {
    return {
        {"watch", RunOn::BlockingPool,
         PluginHandler([resources](PluginContext& c, json::Object* a) { return watch(resources, c, a); })},
        {"unwatch", RunOn::BlockingPool, PluginHandler([resources](PluginContext& c, json::Object* a) {
             resources->get<Watch>(arg<std::uint64_t>(c, a, "rid"));  // refuses what is no watch
             // Once the table's hold was the last one, ~Watch runs and waits for the thread to
             // end.
             resources->close(arg<std::uint64_t>(c, a, "rid"));
             return PluginResult(json::Value());
         })},
    };
}

}  // namespace velquor::shell::plugins::fs_detail
