/*
 * Runs the front end's tray commands on the main thread, keeping each icon as a Tray in the
 * resource table and finding it by rid or by id. `new` reads its arguments, creates the native
 * icon, puts it in the table and then waits for the desktop; the id is pending until the
 * registration callback either records it or closes the icon. Pictures travel as PNG files,
 * written to the tray's folder and named to the native icon. The commands share the table and one
 * TrayIds, whose mutex guards the id map and the pending set.
 */
#include "shell/plugins/tray_plugin.hpp"

#include <png.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "shell/plugins/access_gate.hpp"
#include "shell/plugins/fs_scoped_path.hpp"
#include "shell/plugins/plugin_args.hpp"
#include "shell/plugins/tray_host.hpp"
#include "platform/private_dir.hpp"
#include "util/atomic_file.hpp"
#include "util/error.hpp"
#include "util/log/log.hpp"
#include "util/uuid.hpp"

namespace velquor::shell::plugins {
namespace {

namespace fs = std::filesystem;

// Owned by the resource table; a command holds a further reference while it works. Closing the
// resource drops the table's reference, and the last one to go takes the icon and its picture file
// away.
struct Tray : Resource {
    std::uint32_t rid = 0;
    std::string id;
    std::unique_ptr<TrayNative> native;
    fs::path icon_dir;
    bool in_app_temp = true;  // icon_dir lies in the app's private temp folder
    fs::path icon_file;  // the picture the desktop shows now
    // Counts the pictures of this tray and goes into their file names.
    unsigned serial = 0;

    ~Tray() override {
        // The icon goes first, so the desktop is not left showing one whose file has been deleted.
        native.reset();
        std::error_code ignored;
        if (!icon_file.empty()) fs::remove(icon_file, ignored);
    }
};

constexpr std::string_view kLogTarget = "app_lib::shell::tray";

// Trays by id; an entry whose resource was closed is dropped when met. An id
// is pending while its icon waits for the desktop's tray.
struct TrayIds {
    std::mutex mutex;
    std::map<std::string, std::uint32_t> rids;
    std::set<std::string> pending;

    bool is_pending(const std::string& id) {
        std::lock_guard lock(mutex);
        return pending.contains(id);
    }
    void set_pending(const std::string& id, bool waiting) {
        std::lock_guard lock(mutex);
        if (waiting) pending.insert(id);
        else pending.erase(id);
    }
};

// Uses libpng's simplified API twice: the first call, without a buffer, only works out the size,
// the second writes. The zero row stride means rows packed without gaps, so `rgba` must hold width
// × height × 4 bytes; a 16 × 16 icon needs 1024.
std::string encode_png(const Image& image) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    png.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.rgba.data(), 0, nullptr))
        throw Error(std::string("the tray icon cannot be written: ") + png.message);
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.rgba.data(), 0, nullptr))
        throw Error(std::string("the tray icon cannot be written: ") + png.message);
    // The second call sets `size` to the bytes it really wrote, and the string is cut to that.
    out.resize(size);
    return out;
}

// Makes one level only, so the parent must exist. A folder already there is accepted, but lstat
// does not follow links, so a symbolic link by that name is refused even when it points to a
// folder.
void make_private_dir(const fs::path& dir) {
    if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) {
        struct stat st {};
        if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
        throw Error("the tray icon folder is not a folder: " + dir.string());
    }
    throw Error("the tray icon folder cannot be made: " + dir.string() + " (" + std::strerror(errno) + ")");
}

// A new file name for each picture: the desktop reads icons by name and
// would keep showing an old picture under the same one.
void show_icon(Tray& tray, const Image& image) {
    // Done for every picture, not once per tray, and before the icon folder, which is made inside
    // it. A folder the page chose has no such step for its parent.
    if (tray.in_app_temp) platform::ensure_private_shared_dir(tray.icon_dir.parent_path());
    make_private_dir(tray.icon_dir);
    // The second picture of the tray with rid 7 is "tray-7-2.png"; the rid keeps trays that share
    // a folder apart.
    const fs::path file = tray.icon_dir / ("tray-" + std::to_string(tray.rid) + "-" + std::to_string(++tray.serial) + ".png");
    // The new file is complete before the desktop is told of it, and the old one goes only after
    // the switch. If writing throws, `icon_file` still names the picture on show.
    write_file_atomic(file, encode_png(image));
    tray.native->set_icon_file(file);
    std::error_code ignored;
    if (!tray.icon_file.empty()) fs::remove(tray.icon_file, ignored);
    tray.icon_file = file;
}

// A missing or null value gives null, which callers take as "no picture given". A rid that is not
// in the table makes `get` throw.
std::shared_ptr<Image> image_arg(const std::shared_ptr<ResourceTable>& r, const PluginContext& c, const json::Value* v,
                                 std::string_view key) {
    if (!v || v->is_null()) return nullptr;
    if (!v->is_u64()) throw Error(json::invalid_args(key, c.command, "expected the rid of an image"));
    return r->get<Image>(v->as_u64());
}

std::shared_ptr<MenuItem> menu_arg(const std::shared_ptr<ResourceTable>& r, const PluginContext& c,
                                   const json::Value* v, std::string_view key) {
    if (!v || v->is_null()) return nullptr;
    // Takes the first element of [rid, kind] and ignores the kind, or a bare rid: [12, "Menu"] and
    // 12 both give 12. An empty array is passed on as it is and fails the number test below.
    const json::Value* rid = v->is_array() && !v->as_array().empty() ? &v->as_array()[0] : v;
    if (!rid->is_u64()) throw Error(json::invalid_args(key, c.command, "expected a menu as [rid, kind]"));
    auto menu = r->get<MenuItem>(rid->as_u64());
    if (!menu->has_children()) throw Error("only a menu or a submenu can be a tray's menu");
    return menu;
}

// Missing and null both become empty text, so callers cannot tell them from "". `key` is only the
// argument named in the error.
std::string text_of(const PluginContext& c, const json::Value* v, std::string_view key) {
    if (!v || v->is_null()) return {};
    if (!v->is_string()) throw Error(json::invalid_args(key, c.command, "expected text"));
    return v->as_string();
}

const json::Value* member(json::Object* o, std::string_view key) { return o ? o->find(key) : nullptr; }

// A folder the page names goes through the file system scope of the access gate, not straight to
// mkdir.
fs::path icon_dir_arg(const PluginContext& c, const std::string& given) {
    return fs_detail::scoped_new_target(c.gate->fs_scope(), given);
}

}  // namespace

// The handlers capture the table and the ids by shared pointer, so both live as long as the
// plug-in's commands; `view` is a plain pointer and gets no such help.
Plugin tray_plugin(std::shared_ptr<ResourceTable> r, TrayView* view, TrayOptions options) {
    auto require_host = options.require_host ? options.require_host : std::function<void()>(require_tray_host);
    auto ids = std::make_shared<TrayIds>();
    constexpr RunOn main = RunOn::MainThread;
    Plugin p{"tray", {}, {}};
    auto add = [&](std::string name, PluginHandler h) { p.commands.push_back({std::move(name), main, std::move(h)}); };
    auto tray_of = [r](PluginContext& c, json::Object* a) { return r->get<Tray>(arg<std::uint64_t>(c, a, "rid")); };
    auto find = [r, ids](const std::string& id) -> std::shared_ptr<Tray> {
        // The mutex is not recursive, so `find` must not be called by code that already holds it.
        std::lock_guard lock(ids->mutex);
        auto it = ids->rids.find(id);
        if (it == ids->rids.end()) return nullptr;
        try {
            return r->get<Tray>(it->second);
        } catch (const Error&) {
            // `get` throws for a rid that is gone. Dropping the entry frees the id for a later
            // `new`.
            ids->rids.erase(it);
            return nullptr;
        }
    };

    // Answered once the desktop's tray has the icon: an icon that never
    // gets there is closed and its `new` fails, so no page is told of an
    // icon nobody sees.
    p.commands.push_back({"new", main, {}, [r, view, ids, require_host, find](PluginContext& c, json::Object* a,
                                                                         PluginAnswer answer) {
        json::Value* options_value = a ? a->find("options") : nullptr;
        if (options_value && !options_value->is_null() && !options_value->is_object())
            throw Error(json::invalid_args("options", c.command, "expected an object of options"));
        json::Object* o = options_value && options_value->is_object() ? &options_value->as_object() : nullptr;
        // The texts and rids inside `options` are reported under that one name, since it is the
        // argument the command received.
        std::string id = text_of(c, member(o, "id"), "options");
        if (id.empty()) id = Uuid::random_v4().hyphenated();
        // The map learns an id only after registration, so the pending set is what stops a second
        // `new` with the same id during the wait.
        if (find(id) || ids->is_pending(id)) throw Error("a tray icon with the id `" + id + "` exists already");
        // Read before the native icon is made, so a bad argument fails with nothing to undo.
        auto icon = image_arg(r, c, member(o, "icon"), "options");
        auto menu = menu_arg(r, c, member(o, "menu"), "options");
        const std::string title = text_of(c, member(o, "title"), "options");
        const std::string dir = text_of(c, member(o, "tempDirPath"), "options");

        require_host();
        auto tray = std::make_shared<Tray>();
        tray->id = id;
        tray->icon_dir = dir.empty() ? c.app.folders().temp_dir / "tray-icons" : icon_dir_arg(c, dir);
        tray->in_app_temp = dir.empty();
        tray->native = view->create(id);
        // Added before the picture is shown, because the file name contains the rid.
        tray->rid = r->add(tray);
        try {
            if (icon) show_icon(*tray, *icon);
            tray->native->set_menu(menu);
            if (!title.empty()) tray->native->set_title(title);
        } catch (...) {
            // The table holds its own reference by now; without this close a failed icon would
            // stay there with no one knowing its rid.
            r->close(tray->rid);
            throw;
        }
        const auto limits_state = c.app.state<TrayRegisterLimits>();
        // With the defaults an icon has 2000 ms by itself and 3 repairs of 2000 ms each, so about
        // 8 seconds pass before it is given up.
        const TrayRegisterLimits limits = limits_state ? *limits_state : TrayRegisterLimits{};
        // Set before the watch starts: the callback clears it, and if it ran at once the other
        // order would leave the id pending for good.
        ids->set_pending(id, true);
        const std::uint32_t rid = tray->rid;
        // The table holds the icon that holds this: a weak link, no cycle.
        std::weak_ptr<ResourceTable> table = r;
        // Captures the rid and not the tray, which owns the native icon that holds this callback;
        // a shared pointer here would keep the icon alive through itself.
        auto registered = [table, ids, id, rid, answer](TrayRegistered outcome) {
            ids->set_pending(id, false);
            if (!outcome.registered) {
                log::error(kLogTarget, "[tray] the icon `{}` did not register with the desktop's tray: {}", id,
                           outcome.why);
                if (auto r = table.lock()) r->close(rid);
                // The answer is a function that yields the result or throws, and throwing in it is
                // what makes `new` fail this long after the handler returned.
                answer([why = outcome.why]() -> PluginResult {
                    throw Error("the tray icon did not register with the desktop's tray: " + why);
                });
                return;
            }
            {
                // From here on get_by_id and remove_by_id find the icon. The block ends the lock
                // before the answer is given.
                std::lock_guard lock(ids->mutex);
                ids->rids[id] = rid;
            }
            answer([rid, id] {
                return PluginResult(json::Value(json::Array{json::Value(std::uint64_t{rid}), json::Value(id)}));
            });
        };
        try {
            tray->native->when_registered(limits, std::move(registered));
        } catch (...) {
            // Undoes both steps when the watch cannot start: the id becomes free again and the
            // icon is closed.
            ids->set_pending(id, false);
            r->close(rid);
            throw;
        }
    }});
    add("get_by_id", [find](PluginContext& c, json::Object* a) {
        auto tray = find(arg<std::string>(c, a, "id"));
        // Null for an unknown id, and also for one still waiting for the desktop.
        return PluginResult(tray ? json::Value(std::uint64_t{tray->rid}) : json::Value());
    });
    add("remove_by_id", [r, ids, find](PluginContext& c, json::Object* a) {
        const auto id = arg<std::string>(c, a, "id");
        // An unknown id is no error. The local pointer keeps the tray usable for the close after
        // its id has been erased.
        if (auto tray = find(id)) {
            {
                std::lock_guard lock(ids->mutex);
                ids->rids.erase(id);
            }
            r->close(tray->rid);
        }
        return PluginResult(json::Value());
    });
    add("set_icon", [r, tray_of](PluginContext& c, json::Object* a) {
        auto tray = tray_of(c, a);
        // Without an image the present picture stays; this command cannot clear it.
        if (auto icon = image_arg(r, c, member(a, "icon"), "icon")) show_icon(*tray, *icon);
        return PluginResult(json::Value());
    });
    add("set_menu", [r, tray_of](PluginContext& c, json::Object* a) {
        auto tray = tray_of(c, a);
        // A missing menu is passed as null and gives the icon an empty one.
        tray->native->set_menu(menu_arg(r, c, member(a, "menu"), "menu"));
        return PluginResult(json::Value());
    });
    add("set_title", [tray_of](PluginContext& c, json::Object* a) {
        auto tray = tray_of(c, a);
        // A missing or null title clears the one shown.
        tray->native->set_title(text_of(c, member(a, "title"), "title"));
        return PluginResult(json::Value());
    });
    add("set_visible", [tray_of](PluginContext& c, json::Object* a) {
        auto tray = tray_of(c, a);
        tray->native->set_visible(arg<bool>(c, a, "visible"));
        return PluginResult(json::Value());
    });
    add("set_temp_dir_path", [tray_of](PluginContext& c, json::Object* a) {
        auto tray = tray_of(c, a);
        auto path = arg<std::optional<std::string>>(c, a, "path");
        // Takes effect with the next picture. The present file stays where it is and is removed
        // later by its full path in `icon_file`.
        tray->icon_dir = path ? icon_dir_arg(c, *path) : c.app.folders().temp_dir / "tray-icons";
        tray->in_app_temp = !path;
        return PluginResult(json::Value());
    });
    // Nothing to show them with on this desktop's tray protocol.
    for (const char* name : {"set_tooltip", "set_icon_as_template", "set_show_menu_on_left_click"})
        add(name, [tray_of](PluginContext& c, json::Object* a) {
            (void)tray_of(c, a);
            // The rid has been looked up all the same, so a closed tray fails here as in the other
            // commands.
            return PluginResult(json::Value());
        });
    return p;
}

}  // namespace velquor::shell::plugins
