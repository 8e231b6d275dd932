/*
 * Serves the page's menu commands: it builds MenuItem records from JSON, keeps them in the shared
 * resource table, edits their tree and hands menus to a MenuView to be shown. An editing command
 * resolves the rids in its arguments, checks the kinds where they matter, changes the records and
 * then calls view->changed(), so the view can follow. Commands that only read or create items do
 * not notify the view. The handlers are all registered for the main thread, and the records carry
 * no lock of their own.
 */
#include "shell/plugins/menu_plugin.hpp"

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "shell/plugins/event_listeners.hpp"
#include "shell/plugins/plugin_args.hpp"
#include "util/error.hpp"
#include "util/uuid.hpp"

namespace velquor::shell::plugins {
namespace {

using Items = std::shared_ptr<ResourceTable>;

// Ties the name the page sends to the action and to the label used when the page gives no text.
struct PredefinedName {
    std::string_view name;
    Predefined what;
    std::string_view text;
};

// Names are unique but actions are not: the rows for macOS share MacOnly. A search by action, as
// in predefined(), would therefore find only "Hide" for them.
constexpr std::array<PredefinedName, 18> kPredefined{{
    {"Separator", Predefined::Separator, ""},
    {"Copy", Predefined::Copy, "Copy"},
    {"Cut", Predefined::Cut, "Cut"},
    {"Paste", Predefined::Paste, "Paste"},
    {"SelectAll", Predefined::SelectAll, "Select All"},
    {"Undo", Predefined::Undo, "Undo"},
    {"Redo", Predefined::Redo, "Redo"},
    {"Minimize", Predefined::Minimize, "Minimize"},
    {"Maximize", Predefined::Maximize, "Maximize"},
    {"Fullscreen", Predefined::Fullscreen, "Toggle Full Screen"},
    {"CloseWindow", Predefined::CloseWindow, "Close Window"},
    {"Quit", Predefined::Quit, "Quit"},
    {"About", Predefined::About, "About"},
    {"Hide", Predefined::MacOnly, "Hide"},
    {"HideOthers", Predefined::MacOnly, "Hide Others"},
    {"ShowAll", Predefined::MacOnly, "Show All"},
    {"Services", Predefined::MacOnly, "Services"},
    {"BringAllToFront", Predefined::MacOnly, "Bring All to Front"},
}};

Error bad(const PluginContext& c, std::string_view key, std::string_view why) {
    return Error(json::invalid_args(key, c.command, why));
}

std::shared_ptr<MenuItem> item_of(const Items& items, const PluginContext& c, json::Object* args) {
    return items->get<MenuItem>(arg<std::uint64_t>(c, args, "rid"));
}

std::shared_ptr<MenuItem> menu_of(const Items& items, const PluginContext& c, json::Object* args) {
    auto menu = item_of(items, c, args);
    if (!menu->has_children()) throw Error("only a menu or a submenu holds items");
    return menu;
}

// An item reference as the front end sends it: [rid, kind] (or just rid).
std::shared_ptr<MenuItem> item_from_ref(const Items& items, const PluginContext& c, std::string_view key,
                                        const json::Value& ref) {
    // Taken forms are [7, "Check"], {"rid": 7} and plain 7. The kind in the array is not read, as
    // the record in the table has its own. An empty array or an object without a rid leaves the
    // pointer on ref itself and fails the number test below.
    const json::Value* rid = &ref;
    if (ref.is_array() && !ref.as_array().empty()) rid = &ref.as_array()[0];
    else if (ref.is_object() && ref.find("rid")) rid = ref.find("rid");
    if (!rid->is_u64()) throw bad(c, key, "expected an item as [rid, kind]");
    return items->get<MenuItem>(rid->as_u64());
}

std::vector<std::shared_ptr<MenuItem>> items_from(const Items& items, const PluginContext& c, std::string_view key,
                                                  const json::Value& list) {
    std::vector<std::shared_ptr<MenuItem>> out;
    // One item alone, or a list of them.
    if (list.is_array() && !list.as_array().empty() && list.as_array()[0].is_u64()) {
        // A number in first place marks a single reference: [7, "Check"] is one item, [[7,
        // "Check"], [8, "Icon"]] are two. Several items must therefore come as arrays or objects,
        // not as bare numbers.
        out.push_back(item_from_ref(items, c, key, list));
        return out;
    }
    // An empty list passes and gives no items, so inserting it adds nothing.
    if (!list.is_array()) throw bad(c, key, "expected a list of items");
    for (const auto& ref : list.as_array()) out.push_back(item_from_ref(items, c, key, ref));
    return out;
}

const json::Value* option(const json::Object* options, std::string_view key) {
    const json::Value* v = options ? options->find(key) : nullptr;
    // Null counts as absent, so the page may send null for an option it leaves unset and the
    // fallback applies.
    return v && !v->is_null() ? v : nullptr;
}

std::string text_option(const PluginContext& c, const json::Object* options, std::string_view key,
                        std::string fallback) {
    const json::Value* v = option(options, key);
    if (!v) return fallback;
    // A value of the wrong type is an error rather than a reason to use the fallback; only absent
    // or null does that.
    if (!v->is_string()) throw bad(c, "options", "option `" + std::string(key) + "` must be text");
    return v->as_string();
}

bool flag_option(const PluginContext& c, const json::Object* options, std::string_view key, bool fallback) {
    const json::Value* v = option(options, key);
    if (!v) return fallback;
    if (!v->is_bool()) throw bad(c, "options", "option `" + std::string(key) + "` must be true or false");
    return v->as_bool();
}

void set_accelerator(MenuItem& item, std::optional<std::string> text) {
    if (text && !text->empty()) {
        // Parsed before anything is stored: if this throws, the old accelerator and its text both
        // stay. The two fields are set together and cleared together, and an empty text clears
        // them like a missing one.
        item.accelerator = parse_accelerator(*text);
        item.accelerator_text = std::move(text);
    } else {
        item.accelerator.reset();
        item.accelerator_text.reset();
    }
}

std::shared_ptr<Image> icon_from(const Items& items, const PluginContext& c, std::string_view key,
                                 const json::Value* v) {
    // No icon is a valid answer, which lets set_icon take a picture away by sending null.
    if (!v || v->is_null()) return nullptr;
    if (!v->is_u64()) throw bad(c, key, "expected the rid of an image");
    return items->get<Image>(v->as_u64());
}

void set_predefined(MenuItem& item, const PluginContext& c, const json::Value* which) {
    std::string_view name;
    if (which && which->is_string()) name = which->as_string();
    else if (which && which->is_object() && which->as_object().size() == 1) name = which->as_object().begin()->key;
    for (const auto& p : kPredefined) {
        if (p.name != name) continue;
        item.predefined = p.what;
        // A text given by the page wins over the table's label. A separator's label is empty, so
        // it stays without text.
        if (item.text.empty()) item.text = std::string(p.text);
        // A row has matched, so which cannot be null here.
        if (p.what == Predefined::About && which->is_object()) {
            const json::Value& about = which->as_object().begin()->value;
            item.about = about;
            // With {"About": {"name": "Notes"}} and no text option, the line above has set "About"
            // and this makes it "About Notes". Any other text from the page is kept.
            if (const json::Value* n = about.find("name"); n && n->is_string() && item.text == "About")
                item.text = "About " + n->as_string();
        }
        return;
    }
    throw bad(c, "options", "option `item` must name a predefined item");
}

std::shared_ptr<MenuItem> new_item(const Items& items, const PluginContext& c, json::Object* args) {
    const auto kind_name = arg<std::string>(c, args, "kind");
    const auto kind = menu_kind_from(kind_name);
    if (!kind) throw bad(c, "kind", "unknown kind `" + kind_name + "`");
    json::Value* options_value = args ? args->find("options") : nullptr;
    // Missing or null options are fine and leave the defaults; any other value that is not an
    // object is refused.
    if (options_value && !options_value->is_null() && !options_value->is_object())
        throw bad(c, "options", "expected an object of options");
    const json::Object* options =
        options_value && options_value->is_object() ? &options_value->as_object() : nullptr;

    auto item = std::make_shared<MenuItem>();
    item->kind = *kind;
    item->id = text_option(c, options, "id", "");
    // The id is what an activation reports and what get searches for, so an item without one is
    // given a random UUID.
    if (item->id.empty()) item->id = Uuid::random_v4().hyphenated();
    item->text = text_option(c, options, "text", "");
    item->enabled = flag_option(c, options, "enabled", true);
    // The option is read for check items only; for other kinds it is neither used nor checked for
    // its type.
    item->checked = *kind == MenuKind::Check && flag_option(c, options, "checked", false);
    // Menus and submenus skip this option. For the others, option() is asked first so that an
    // absent or null accelerator becomes nullopt and not an empty text.
    if (*kind != MenuKind::Menu && *kind != MenuKind::Submenu)
        set_accelerator(*item, option(options, "accelerator") ? std::optional(text_option(c, options, "accelerator", ""))
                                                              : std::nullopt);
    if (*kind == MenuKind::Icon) item->icon = icon_from(items, c, "options", option(options, "icon"));
    if (*kind == MenuKind::Predefined) set_predefined(*item, c, option(options, "item"));
    if (const json::Value* children = option(options, "items")) {
        if (!item->has_children()) throw bad(c, "options", "only a menu or a submenu holds items");
        // The new item is not in the table yet, so no reference can lead back to it and no cycle
        // can form. A Menu among the children is still refused.
        insert_items(*item, 0, items_from(items, c, "options", *children));
    }
    if (auto handler = arg<std::optional<std::string>>(c, args, "handler")) {
        // A bad name fails here, where the page gets the error. At activation a failed emit is
        // only logged.
        if (!is_valid_event_name(*handler))
            throw bad(c, "handler", "an event name holds only letters, digits, \"-\", \"/\", \":\" and \"_\"");
        item->handler = std::move(*handler);
    }
    // The table assigns the rid, so it can only be stored after the add. Adding comes last so that
    // an option refused above leaves no half-built item in the table.
    item->rid = items->add(item);
    return item;
}

json::Value menu_ref_json(const MenuItem& menu) {
    return json::Array{json::Value(std::uint64_t{menu.rid}), json::Value(menu.id)};
}

// Makes items for the shell's own menus. The children are set directly, without the checks of
// insert_items, so callers must not pass a Menu among them.
std::shared_ptr<MenuItem> make(const Items& items, MenuKind kind, std::string text,
                               std::vector<std::shared_ptr<MenuItem>> children = {}) {
    auto item = std::make_shared<MenuItem>();
    item->kind = kind;
    item->id = Uuid::random_v4().hyphenated();
    item->text = std::move(text);
    item->children = std::move(children);
    item->rid = items->add(item);
    return item;
}

std::shared_ptr<MenuItem> predefined(const Items& items, Predefined what) {
    for (const auto& p : kPredefined) {
        // Takes the first row with this action, so it suits only actions that stand in the table
        // once.
        if (p.what != what) continue;
        auto item = make(items, MenuKind::Predefined, std::string(p.text));
        item->predefined = what;
        return item;
    }
    throw Error("no such predefined item");
}

// The menu bar a desktop program has on Linux: File, Edit, View, Window.
std::shared_ptr<MenuItem> default_menu(const Items& items) {
    using P = Predefined;
    // Each call makes a new record with its own rid, so Close Window here and under Window are two
    // items, and changing the text of one leaves the other alone.
    auto file = make(items, MenuKind::Submenu, "File", {predefined(items, P::CloseWindow), predefined(items, P::Quit)});
    auto edit = make(items, MenuKind::Submenu, "Edit",
                     {predefined(items, P::Undo), predefined(items, P::Redo), predefined(items, P::Separator),
                      predefined(items, P::Cut), predefined(items, P::Copy), predefined(items, P::Paste),
                      predefined(items, P::SelectAll)});
    auto view = make(items, MenuKind::Submenu, "View", {predefined(items, P::Fullscreen)});
    auto window = make(items, MenuKind::Submenu, "Window",
                       {predefined(items, P::Minimize), predefined(items, P::Maximize),
                        predefined(items, P::Separator), predefined(items, P::CloseWindow)});
    // The page is told only the rid and id of this bar; it reaches the submenus through the items
    // and get commands.
    return make(items, MenuKind::Menu, "", {file, edit, view, window});
}

std::optional<MenuPoint> point_from(const PluginContext& c, json::Object* args) {
    auto at = arg<std::optional<json::Value>>(c, args, "at");
    // No position is a valid request and is passed on as nullopt, leaving the place to the view.
    if (!at || at->is_null()) return std::nullopt;
    // Points into the local value at, so the numbers are copied into the MenuPoint before it goes
    // away.
    const json::Value* p = &*at;
    bool physical = false;
    // {"Logical": {x, y}}, {"Physical": {x, y}} or {x, y} (logical).
    if (const json::Value* l = at->find("Logical")) {
        p = l;
    } else if (const json::Value* ph = at->find("Physical")) {
        p = ph;
        physical = true;
    }
    const json::Value* x = p->find("x");
    const json::Value* y = p->find("y");
    if (!x || !y || !x->is_number() || !y->is_number()) throw bad(c, "at", "expected a position {x, y}");
    // {"Physical": {"x": 10, "y": 20}} gives {10, 20, true}; the same pair bare or under "Logical"
    // gives {10, 20, false}.
    return MenuPoint{x->number_as_f64(), y->number_as_f64(), physical};
}

void require_window(MenuView* view, const PluginContext& c, json::Object* args) {
    // The window is optional; without a label the view is not asked.
    if (auto label = arg<std::optional<std::string>>(c, args, "window")) view->require_window(*label);
}

PluginResult none() { return PluginResult(json::Value()); }

}  // namespace

// The handlers keep view as a plain pointer, so it must outlive them. The resource table is
// shared, and their copies of r keep it alive.
Plugin menu_plugin(std::shared_ptr<ResourceTable> r, MenuView* view) {
    constexpr RunOn main = RunOn::MainThread;
    Plugin p{"menu", {}, {}};
    auto& cmds = p.commands;
    auto add = [&](std::string name, PluginHandler h) { cmds.push_back({std::move(name), main, std::move(h)}); };

    add("new", [r](PluginContext& c, json::Object* a) { return PluginResult(menu_ref_json(*new_item(r, c, a))); });
    add("create_default", [r](PluginContext&, json::Object*) { return PluginResult(menu_ref_json(*default_menu(r))); });

    // Shared by append, prepend and insert, which differ only in position. No position means the
    // end: in a menu of three items append inserts at 3 and prepend at 0. If a check throws, the
    // view is not notified.
    auto insert_at = [r, view](PluginContext& c, json::Object* a, std::optional<std::size_t> position) {
        auto menu = menu_of(r, c, a);
        auto value = arg<json::Value>(c, a, "items");
        auto items = items_from(r, c, "items", value);
        insert_items(*menu, position.value_or(menu->children.size()), items);
        view->changed();
        return none();
    };
    // insert_at is captured by copy because the handler runs after this function and its locals
    // are gone.
    add("append", [insert_at](PluginContext& c, json::Object* a) { return insert_at(c, a, std::nullopt); });
    add("prepend", [insert_at](PluginContext& c, json::Object* a) { return insert_at(c, a, 0); });
    add("insert", [insert_at](PluginContext& c, json::Object* a) {
        return insert_at(c, a, static_cast<std::size_t>(arg<std::uint64_t>(c, a, "position")));
    });
    add("remove", [r, view](PluginContext& c, json::Object* a) {
        auto menu = menu_of(r, c, a);
        auto item = item_from_ref(r, c, "item", arg<json::Value>(c, a, "item"));
        // Only direct children count; an item deeper in a submenu has to be removed from that
        // submenu.
        if (!remove_item(*menu, *item)) throw Error("the item is not in this menu");
        view->changed();
        return none();
    });
    add("remove_at", [r, view](PluginContext& c, json::Object* a) {
        auto menu = menu_of(r, c, a);
        auto item = remove_item_at(*menu, static_cast<std::size_t>(arg<std::uint64_t>(c, a, "position")));
        // Past the end is no error here: the answer is null, nothing has changed and the view is
        // not notified. On success the page gets the reference of the removed item.
        if (!item) return none();
        view->changed();
        return PluginResult(item_ref_json(*item));
    });
    add("items", [r](PluginContext& c, json::Object* a) {
        json::Array out;
        for (const auto& item : menu_of(r, c, a)->children) out.push_back(item_ref_json(*item));
        return PluginResult(json::Value(std::move(out)));
    });
    add("get", [r](PluginContext& c, json::Object* a) {
        // Searches submenus as well as direct children, and answers null when no item has the id.
        auto item = find_item(*menu_of(r, c, a), arg<std::string>(c, a, "id"));
        return PluginResult(item ? item_ref_json(*item) : json::Value());
    });

    add("text", [r](PluginContext& c, json::Object* a) {
        auto item = item_of(r, c, a);
        if (item->kind == MenuKind::Menu) throw Error("a menu has no text");
        return PluginResult(json::Value(item->text));
    });
    add("set_text", [r, view](PluginContext& c, json::Object* a) {
        auto item = item_of(r, c, a);
        // The text of a Menu can be neither read nor set; a Submenu passes, as its text is its
        // label.
        if (item->kind == MenuKind::Menu) throw Error("a menu has no text");
        item->text = arg<std::string>(c, a, "text");
        view->changed();
        return none();
    });
    add("is_enabled", [r](PluginContext& c, json::Object* a) { return PluginResult(json::Value(item_of(r, c, a)->enabled)); });
    add("set_enabled", [r, view](PluginContext& c, json::Object* a) {
        auto item = item_of(r, c, a);
        item->enabled = arg<bool>(c, a, "enabled");
        view->changed();
        return none();
    });
    // Both checked commands go through this test, so the state of other kinds cannot be read or
    // set by them.
    auto check_item = [r](PluginContext& c, json::Object* a) {
        auto item = item_of(r, c, a);
        if (item->kind != MenuKind::Check) throw Error("not a check menu item");
        return item;
    };
    add("is_checked", [check_item](PluginContext& c, json::Object* a) {
        return PluginResult(json::Value(check_item(c, a)->checked));
    });
    add("set_checked", [check_item, view](PluginContext& c, json::Object* a) {
        auto item = check_item(c, a);
        item->checked = arg<bool>(c, a, "checked");
        view->changed();
        return none();
    });
    add("set_accelerator", [r, view](PluginContext& c, json::Object* a) {
        auto item = item_of(r, c, a);
        // A submenu opens rather than acts, and a predefined item's accelerator cannot be changed
        // by this command.
        if (item->has_children() || item->kind == MenuKind::Predefined) throw Error("this item takes no accelerator");
        auto text = arg<std::optional<std::string>>(c, a, "accelerator");
        try {
            set_accelerator(*item, std::move(text));
        } catch (const Error& e) {
            // The parser's message is wrapped so that the page sees which argument was wrong. The
            // item still has its old accelerator, and the view is not notified.
            throw bad(c, "accelerator", e.context());
        }
        view->changed();
        return none();
    });
    add("set_icon", [r, view](PluginContext& c, json::Object* a) {
        auto item = item_of(r, c, a);
        if (item->kind != MenuKind::Icon) throw Error("not an icon menu item");
        // Looked up directly so that a missing icon and a null one both reach icon_from, which
        // then clears the picture.
        const json::Value* icon = a ? a->find("icon") : nullptr;
        item->icon = icon_from(r, c, "icon", icon);
        view->changed();
        return none();
    });

    add("popup", [r, view](PluginContext& c, json::Object* a) {
        auto menu = menu_of(r, c, a);
        // Comes before popup, so a window the view refuses by throwing stops the command before
        // anything is shown.
        require_window(view, c, a);
        view->popup(std::move(menu), point_from(c, a));
        return none();
    });
    // One slot for the whole plug-in, not one per window; it also keeps the last menu set alive.
    // The outer pointer is needed because a lambda's captures are const when it runs, and the slot
    // must change.
    auto window_menu = std::make_shared<std::shared_ptr<MenuItem>>();
    add("set_as_window_menu", [r, view, window_menu](PluginContext& c, json::Object* a) {
        auto menu = menu_of(r, c, a);
        require_window(view, c, a);
        // The menu is copied into the slot before it is moved to the view. The first call finds
        // the slot empty and answers null; later calls answer with the menu set before.
        auto previous = std::exchange(*window_menu, menu);
        view->set_window_menu(std::move(menu));
        return PluginResult(previous ? menu_ref_json(*previous) : json::Value());
    });
    // Only macOS has an application menu and the help and window menus of
    // its menu bar; on Linux the call is accepted and changes nothing.
    for (const char* name : {"set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_windows_menu_for_nsapp"})
        add(name, [r](PluginContext& c, json::Object* a) {
            (void)item_of(r, c, a);
            return none();
        });
    // window_menu lives on after this return, because the set_as_window_menu handler holds a share
    // of it.
    return p;
}

}  // namespace velquor::shell::plugins
