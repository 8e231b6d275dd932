/*
 * Keeps the rules of the menu tree apart from any widgets: the names of the kinds, how an
 * accelerator text is taken apart, and which edits are allowed. Children are shared pointers, so
 * an item can hang under several parents, and taking it from one leaves it in the others.
 * insert_items refuses cycles, and contains and find_item depend on that, because they recurse
 * without marking where they have been.
 */
#include "shell/plugins/menu_items.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "util/error.hpp"

namespace velquor::shell::plugins {
namespace {

constexpr std::array<std::pair<std::string_view, MenuKind>, 6> kKinds{{
    {"Menu", MenuKind::Menu},
    {"Submenu", MenuKind::Submenu},
    {"MenuItem", MenuKind::MenuItem},
    {"Check", MenuKind::Check},
    {"Icon", MenuKind::Icon},
    {"Predefined", MenuKind::Predefined},
}};

std::string lower(std::string_view s) {
    std::string out(s);
    // tolower is defined only for unsigned char values and EOF, so a char that may be negative, as
    // in UTF-8 text, is cast first.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Key names as the front end writes them, and the names the toolkit knows.
constexpr std::array<std::pair<std::string_view, std::string_view>, 28> kKeyNames{{
    {"space", "space"},         {"tab", "Tab"},           {"enter", "Return"},     {"return", "Return"},
    {"escape", "Escape"},       {"esc", "Escape"},        {"backspace", "BackSpace"}, {"delete", "Delete"},
    {"insert", "Insert"},       {"home", "Home"},         {"end", "End"},          {"pageup", "Page_Up"},
    {"pagedown", "Page_Down"},  {"up", "Up"},             {"down", "Down"},        {"left", "Left"},
    {"right", "Right"},         {"arrowup", "Up"},        {"arrowdown", "Down"},   {"arrowleft", "Left"},
    {"arrowright", "Right"},    {"plus", "plus"},         {"minus", "minus"},      {"equal", "equal"},
    {"comma", "comma"},         {"period", "period"},     {"slash", "slash"},      {"printscreen", "Print"},
}};

// Tries one character first, then F1 to F24, then forms such as "Digit5" and "KeyS", then the
// table. "KeyS" gives "s" and "PageUp" gives "Page_Up"; an unknown name gives nullopt.
std::optional<std::string> key_name(std::string_view key) {
    if (key.size() == 1) {
        unsigned char c = static_cast<unsigned char>(key[0]);
        if (std::isalpha(c)) return std::string(1, static_cast<char>(std::tolower(c)));
        // isgraph leaves out the blank, so a space key has to be spelled "space".
        if (std::isgraph(c)) return std::string(key);
        return std::nullopt;
    }
    const std::string l = lower(key);
    if (l.size() >= 2 && l[0] == 'f' && std::all_of(l.begin() + 1, l.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
        int n = std::stoi(l.substr(1));
        if (n >= 1 && n <= 24) return "F" + std::to_string(n);
        return std::nullopt;
    }
    if (l.rfind("digit", 0) == 0 && l.size() == 6 && std::isdigit(static_cast<unsigned char>(l[5]))) return l.substr(5);
    if (l.rfind("key", 0) == 0 && l.size() == 4 && std::isalpha(static_cast<unsigned char>(l[3]))) return l.substr(3);
    for (const auto& [name, gdk] : kKeyNames)
        if (l == name) return std::string(gdk);
    return std::nullopt;
}

bool contains(const MenuItem& menu, const MenuItem& item) {
    // The item counts as part of itself, which is how insert_items catches a submenu put directly
    // into itself.
    if (&menu == &item) return true;
    for (const auto& child : menu.children)
        if (contains(*child, item)) return true;
    return false;
}

}  // namespace

std::optional<MenuKind> menu_kind_from(std::string_view name) {
    for (const auto& [n, k] : kKinds)
        if (n == name) return k;
    return std::nullopt;
}

std::string_view menu_kind_name(MenuKind kind) {
    for (const auto& [n, k] : kKinds)
        if (k == kind) return n;
    return "MenuItem";
}

Accelerator parse_accelerator(std::string_view text) {
    auto fail = [&](std::string_view why) -> Error {
        return Error("invalid accelerator `" + std::string(text) + "`: " + std::string(why));
    };
    Accelerator a;
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // "Ctrl++" names the plus key: a "+" right after a separator is the key.
    for (std::size_t i = 0; i < text.size(); ++i) {
        // In "Ctrl++" the "+" at 4 ends "Ctrl" and moves start to 5; at 5, i equals start, so that
        // "+" stays and becomes the last part.
        if (text[i] == '+' && i > start) {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    if (start < text.size()) parts.push_back(text.substr(start));
    // Only an empty text gets here without parts. "Ctrl+" has the one part "Ctrl", which then
    // fails as an unknown key.
    if (parts.empty()) throw fail("no key");
    // Every part but the last must be a modifier. "CmdOrCtrl" counts as Ctrl here, while "Cmd"
    // alone counts as Super.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string m = lower(parts[i]);
        if (m == "ctrl" || m == "control" || m == "cmdorctrl" || m == "commandorcontrol" || m == "cmdorcontrol" ||
            m == "commandorctrl")
            a.ctrl = true;
        else if (m == "shift")
            a.shift = true;
        else if (m == "alt" || m == "option" || m == "altgr")
            a.alt = true;
        else if (m == "super" || m == "cmd" || m == "command" || m == "meta")
            a.super = true;
        else
            throw fail("unknown modifier `" + std::string(parts[i]) + "`");
    }
    auto key = key_name(parts.back());
    if (!key) throw fail("unknown key `" + std::string(parts.back()) + "`");
    a.key = std::move(*key);
    return a;
}

void insert_items(MenuItem& parent, std::size_t position, const std::vector<std::shared_ptr<MenuItem>>& items) {
    if (!parent.has_children()) throw Error("only a menu or a submenu holds items");
    if (position > parent.children.size())
        throw Error("position " + std::to_string(position) + " is past the end of the menu");
    // The whole list is checked before the insert, so a refused item leaves the parent as it was.
    // A cycle would arise exactly when the parent lies in the new item's own subtree.
    for (const auto& item : items) {
        if (item->kind == MenuKind::Menu) throw Error("a menu cannot be an item of another menu");
        if (contains(*item, parent)) throw Error("a submenu cannot be an item of itself");
    }
    parent.children.insert(parent.children.begin() + static_cast<std::ptrdiff_t>(position), items.begin(), items.end());
}

bool remove_item(MenuItem& parent, const MenuItem& item) {
    // Compared by address, not by id, since the page may give two items the same id. An item
    // present twice loses only its first place.
    auto it = std::find_if(parent.children.begin(), parent.children.end(),
                           [&](const std::shared_ptr<MenuItem>& c) { return c.get() == &item; });
    if (it == parent.children.end()) return false;
    parent.children.erase(it);
    return true;
}

std::shared_ptr<MenuItem> remove_item_at(MenuItem& parent, std::size_t position) {
    if (position >= parent.children.size()) return nullptr;
    // Copied before the erase, which drops the list's own reference and could otherwise free the
    // item.
    auto item = parent.children[position];
    parent.children.erase(parent.children.begin() + static_cast<std::ptrdiff_t>(position));
    return item;
}

std::shared_ptr<MenuItem> find_item(const MenuItem& menu, std::string_view id) {
    for (const auto& child : menu.children) {
        // An item is tested before its children, so with duplicate ids the first one in display
        // order wins. The menu searched is not itself a candidate.
        if (child->id == id) return child;
        if (auto below = find_item(*child, id)) return below;
    }
    return nullptr;
}

json::Value item_ref_json(const MenuItem& item) {
    return json::Array{json::Value(std::uint64_t{item.rid}), json::Value(item.id),
                       json::Value(menu_kind_name(item.kind))};
}

}  // namespace velquor::shell::plugins
