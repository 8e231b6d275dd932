#pragma once
// Menus and their items as the front end builds them: resources of the
// resource table, kept as a tree of plain records. A door shows a menu by
// building its own widgets from the tree (menu_view.hpp), so one item may sit
// in several menus and a change shows wherever the item is shown.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/plugins/image_plugin.hpp"
#include "shell/plugins/resource_table.hpp"
#include "util/json/value.hpp"

namespace velquor::shell::plugins {

enum class MenuKind : std::uint8_t { Menu, Submenu, MenuItem, Check, Icon, Predefined };

std::optional<MenuKind> menu_kind_from(std::string_view name);
std::string_view menu_kind_name(MenuKind kind);

// What a predefined item does. The ones only macOS has (Hide, HideOthers,
// ShowAll, Services, BringAllToFront) are kept in their menu but not shown.
enum class Predefined : std::uint8_t {
    Separator, Copy, Cut, Paste, SelectAll, Undo, Redo, Minimize, Maximize, Fullscreen, CloseWindow, Quit, About,
    MacOnly
};

// "CmdOrCtrl+Shift+S" taken apart; `key` is a key name ("s", "F5",
// "Page_Up", "plus") or one printable character.
struct Accelerator {
    bool ctrl = false, shift = false, alt = false, super = false;
    std::string key;
};

// Throws velquor::Error "invalid accelerator `…`: …".
Accelerator parse_accelerator(std::string_view text);

struct MenuItem : Resource {
    MenuKind kind = MenuKind::MenuItem;
    std::uint32_t rid = 0;
    std::string id;
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::optional<std::string> accelerator_text;
    std::optional<Accelerator> accelerator;
    std::shared_ptr<Image> icon;
    Predefined predefined = Predefined::Separator;
    json::Value about;  // About: the program's details it shows (name, version, comments, copyright, website)
    std::string handler;  // the page's event for activations; empty: none
    std::vector<std::shared_ptr<MenuItem>> children;  // Menu and Submenu only

    bool has_children() const { return kind == MenuKind::Menu || kind == MenuKind::Submenu; }
};

// Tree edits; each throws velquor::Error with the reason when the edit
// cannot be made (a menu inside a menu, a submenu inside itself, a position
// past the end).
void insert_items(MenuItem& parent, std::size_t position, const std::vector<std::shared_ptr<MenuItem>>& items);
// True when the item was a direct child.
bool remove_item(MenuItem& parent, const MenuItem& item);
std::shared_ptr<MenuItem> remove_item_at(MenuItem& parent, std::size_t position);
// Depth first, in the order shown.
std::shared_ptr<MenuItem> find_item(const MenuItem& menu, std::string_view id);

// What the front end is told about an item: [rid, id, kind].
json::Value item_ref_json(const MenuItem& item);

}  // namespace velquor::shell::plugins
