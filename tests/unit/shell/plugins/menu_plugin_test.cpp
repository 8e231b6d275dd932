/*
 * Builds menus through the menu plug-in's commands and checks the answers, the error texts and the
 * calls that reach the view. Items live in a resource table; `new` answers with an item's rid, and
 * [rid, kind] pairs put items into a menu. A fake view records popups, the window menu and change
 * notices in place of a desktop. The image plug-in shares the table, because an icon item names
 * its picture by resource id. Some tests also read items straight from the table, to see state
 * such as a parsed accelerator or an icon.
 */
#include "shell/plugins/menu_plugin.hpp"

#include <gtest/gtest.h>

#include "plugin_test_support.hpp"
#include "shell/plugins/image_plugin.hpp"

namespace velquor::testing {
namespace {

using shell::plugins::MenuItem;

// Notes what the door was asked to show.
struct FakeView : shell::plugins::MenuView {
    std::shared_ptr<MenuItem> popped;
    // Empty when the popup came without a position.
    std::optional<shell::plugins::MenuPoint> at;
    // Holds the very pointer that was handed over, so a test can compare it with the table's entry
    // for identity, not just for equal content.
    std::shared_ptr<MenuItem> bar;
    int changes = 0;

    // Knows one window, `main`. The text thrown here comes back unchanged as the error of the
    // `popup` command.
    void require_window(std::string_view label) const override {
        if (label != "main") throw Error("window not found: " + std::string(label));
    }
    void popup(std::shared_ptr<MenuItem> menu, std::optional<shell::plugins::MenuPoint> p) override {
        popped = std::move(menu);
        at = p;
    }
    void set_window_menu(std::shared_ptr<MenuItem> menu) override { bar = std::move(menu); }
    void changed() override { ++changes; }
};

struct MenuFixture : ::testing::Test {
    PluginHostFixture f;
    std::shared_ptr<shell::plugins::ResourceTable> resources = std::make_shared<shell::plugins::ResourceTable>();
    FakeView view;
    MenuFixture() {
        f.host.add(shell::plugins::image_plugin(resources));
        f.host.add(shell::plugins::menu_plugin(resources, &view));
    }
    // new -> the rid as JSON text.
    std::string make(const std::string& kind, const std::string& options, const std::string& extra = "") {
        // `new` answers [rid, id] and only the first is kept, ready to be pasted into the JSON of
        // the next command. `extra` lands after the options, inside the outer object, so it must
        // begin with a comma.
        auto v = f.ok("plugin:menu|new", R"({"kind":")" + kind + R"(","options":)" + options + extra + "}");
        return json::write(v.as_array()[0]);
    }
    // Arguments for a command on an existing item: rid 5 gives {"rid":5,"kind":"Menu"}. The kind
    // stays "Menu" even for check items and submenus, and the commands used here still act on the
    // item that the rid names. `more` must begin with a comma.
    std::string rid_args(const std::string& rid, const std::string& more = "") {
        return R"({"rid":)" + rid + R"(,"kind":"Menu")" + more + "}";
    }
};

TEST_F(MenuFixture, BuildsAMenuTreeAndAnswersItsItems) {
    auto v = f.ok("plugin:menu|new", R"({"kind":"MenuItem","options":{"id":"open","text":"Open"}})");
    ASSERT_TRUE(v.is_array());
    EXPECT_EQ(json::write(v.as_array()[1]), R"("open")");
    const std::string open = json::write(v.as_array()[0]);
    const std::string check = make("Check", R"({"id":"wrap","text":"Wrap","checked":true})");
    const std::string sep = make("Predefined", R"({"item":"Separator"})");
    const std::string deep = make("MenuItem", R"({"id":"deep","text":"Deep"})");
    // Children may be given at creation. This puts `deep` one level below the menu, for the lookup
    // by id further down.
    const std::string sub = make("Submenu", R"({"id":"more","text":"More","items":[[)" + deep + R"(,"MenuItem"]]})");
    const std::string menu = make("Menu", R"({"id":"m"})");

    // The order grows step by step: append gives open, more; insert at 1 gives open, wrap, more;
    // prepend puts the separator in front, which makes four.
    f.ok("plugin:menu|append", rid_args(menu, R"(,"items":[[)" + open + R"(,"MenuItem"],[)" + sub + R"(,"Submenu"]])"));
    f.ok("plugin:menu|insert", rid_args(menu, R"(,"items":[[)" + check + R"(,"Check"]],"position":1)"));
    f.ok("plugin:menu|prepend", rid_args(menu, R"(,"items":[)" + sep + R"(,"Predefined"])"));
    // [rid, id, kind] each; an item made without an id has one of its own.
    auto items = f.ok("plugin:menu|items", rid_args(menu));
    ASSERT_EQ(items.as_array().size(), 4u);
    // The plug-in made this id up, so the test checks its length alone and reuses the value in the
    // expected texts.
    const std::string sep_id = items.as_array()[0].as_array()[1].as_string();
    EXPECT_EQ(sep_id.size(), 36u);
    EXPECT_EQ(json::write(items), "[[" + sep + R"(,")" + sep_id + R"(","Predefined"],[)" + open +
                                      R"(,"open","MenuItem"],[)" + check + R"(,"wrap","Check"],[)" + sub +
                                      R"(,"more","Submenu"]])");
    // `deep` is not in the menu itself but in its submenu, so `get` must search the whole tree. An
    // unknown id is answered with null, not with an error.
    EXPECT_EQ(json::write(f.ok("plugin:menu|get", rid_args(menu, R"(,"id":"deep")"))), "[" + deep + R"(,"deep","MenuItem"])");
    EXPECT_EQ(json::write(f.ok("plugin:menu|get", rid_args(menu, R"(,"id":"none")"))), "null");

    // A removal by position answers with the [rid, id, kind] of the item taken out.
    EXPECT_EQ(json::write(f.ok("plugin:menu|remove_at", rid_args(menu, R"(,"position":0)"))),
              "[" + sep + R"(,")" + sep_id + R"(","Predefined"])");
    f.ok("plugin:menu|remove", rid_args(menu, R"(,"item":[)" + check + R"(,"Check"])"));
    EXPECT_EQ(json::write(f.ok("plugin:menu|items", rid_args(menu))),
              "[[" + open + R"(,"open","MenuItem"],[)" + sub + R"(,"more","Submenu"]])");
    // Two items are left, so position 9 removes nothing and gives null, whereas `insert` past the
    // end is an error.
    EXPECT_EQ(json::write(f.ok("plugin:menu|remove_at", rid_args(menu, R"(,"position":9)"))), "null");
    // Five calls changed the tree: append, insert, prepend, remove_at 0 and remove. The bound is a
    // minimum, so further notices do not fail the test.
    EXPECT_GE(view.changes, 5);
}

TEST_F(MenuFixture, ItemStateReadsBackAndActivationsReachThePage) {
    // `handler` names the event that a pick sends to the page. It stands beside `options`, not
    // inside it, and so goes in as `extra`.
    const std::string check = make("Check", R"({"id":"wrap","text":"Wrap"})", R"(,"handler":"menu:picked")");
    EXPECT_EQ(json::write(f.ok("plugin:menu|text", rid_args(check))), R"("Wrap")");
    f.ok("plugin:menu|set_text", rid_args(check, R"(,"text":"Wrap lines")"));
    EXPECT_EQ(json::write(f.ok("plugin:menu|text", rid_args(check))), R"("Wrap lines")");
    // No `checked` option was given, so the item starts unchecked.
    EXPECT_EQ(json::write(f.ok("plugin:menu|is_checked", rid_args(check))), "false");
    f.ok("plugin:menu|set_checked", rid_args(check, R"(,"checked":true)"));
    EXPECT_EQ(json::write(f.ok("plugin:menu|is_checked", rid_args(check))), "true");
    f.ok("plugin:menu|set_enabled", rid_args(check, R"(,"enabled":false)"));
    EXPECT_EQ(json::write(f.ok("plugin:menu|is_enabled", rid_args(check))), "false");
    f.ok("plugin:menu|set_accelerator", rid_args(check, R"(,"accelerator":"CmdOrCtrl+Shift+W")"));

    auto item = resources->get<MenuItem>(json::parse(check).as_u64());
    ASSERT_TRUE(item->accelerator);
    // `CmdOrCtrl` sets the ctrl flag here.
    EXPECT_TRUE(item->accelerator->ctrl && item->accelerator->shift && !item->accelerator->alt);
    // The letter is kept in lower case although the text had `W`; Shift is carried by its flag
    // alone.
    EXPECT_EQ(item->accelerator->key, "w");

    // The door reports a pick: the check turns over and the page hears the id.
    shell::plugins::report_menu_activation(f.test.app, *item, false);
    // `set_checked` had made this true, so one pick turns it to false. The item was also disabled
    // above, so the reporting function does not depend on `enabled`.
    EXPECT_EQ(json::write(f.ok("plugin:menu|is_checked", rid_args(check))), "false");
    // One event in all, so the setters above sent none.
    ASSERT_EQ(f.test.sink->events().size(), 1u);
    EXPECT_EQ(f.test.sink->events()[0].first, "menu:picked");
    EXPECT_EQ(f.test.sink->events()[0].second, R"("wrap")");

    const std::string plain = make("MenuItem", R"({"text":"Plain"})");
    // `rid_args` claims the kind "Menu", yet the refusal speaks of a check item: the stored item
    // decides, not the `kind` argument.
    EXPECT_EQ(f.error("plugin:menu|is_checked", rid_args(plain)), "not a check menu item");
    EXPECT_EQ(f.error("plugin:menu|set_icon", rid_args(plain, R"(,"icon":null)")), "not an icon menu item");

    auto image = f.ok("plugin:image|new", R"({"rgba":[1,2,3,4],"width":1,"height":1})");
    const std::string icon = make("Icon", R"({"text":"Pic","icon":)" + json::write(image) + "}");
    EXPECT_EQ(resources->get<MenuItem>(json::parse(icon).as_u64())->icon->width, 1u);
    // A null icon takes the picture away, which the table entry then shows.
    f.ok("plugin:menu|set_icon", rid_args(icon, R"(,"icon":null)"));
    EXPECT_FALSE(resources->get<MenuItem>(json::parse(icon).as_u64())->icon);
}

TEST_F(MenuFixture, PopupAndWindowMenuGoToTheDoorAndMacOnlyCallsChangeNothing) {
    const std::string menu = make("Menu", "{}");
    // Neither `window` nor `at` is given; the menu must still reach the view, with no position.
    f.ok("plugin:menu|popup", rid_args(menu));
    ASSERT_TRUE(view.popped);
    EXPECT_FALSE(view.at);
    f.ok("plugin:menu|popup", rid_args(menu, R"(,"window":"main","at":{"Logical":{"x":10,"y":20.5}})"));
    ASSERT_TRUE(view.at);
    EXPECT_EQ(view.at->x, 10);
    EXPECT_EQ(view.at->y, 20.5);
    EXPECT_EQ(f.error("plugin:menu|popup", rid_args(menu, R"(,"window":"other")")), "window not found: other");

    // Null, because no window menu was set before. The second call below answers with the menu it
    // replaces, and its first element is that menu's rid.
    EXPECT_EQ(json::write(f.ok("plugin:menu|set_as_window_menu", rid_args(menu))), "null");
    auto defaults = f.ok("plugin:menu|create_default", "{}");
    const std::string second = json::write(defaults.as_array()[0]);
    auto previous = f.ok("plugin:menu|set_as_window_menu", rid_args(second));
    EXPECT_EQ(json::write(previous.as_array()[0]), menu);
    EXPECT_EQ(view.bar, resources->get<MenuItem>(json::parse(second).as_u64()));
    EXPECT_EQ(f.ok("plugin:menu|items", rid_args(second)).as_array().size(), 4u);

    for (const char* name : {"set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_windows_menu_for_nsapp"})
        EXPECT_EQ(json::write(f.ok(std::string("plugin:menu|") + name, rid_args(menu))), "null") << name;
    // The loop passed `menu`, not `second`, so a call that did replace the window menu would show
    // here.
    EXPECT_EQ(view.bar, resources->get<MenuItem>(json::parse(second).as_u64()));
}

TEST_F(MenuFixture, RefusesTreesThatCannotBeShown) {
    const std::string menu = make("Menu", "{}");
    const std::string other = make("Menu", "{}");
    const std::string sub = make("Submenu", R"({"text":"S"})");
    const std::string inner = make("Submenu", R"({"text":"I"})");
    // With `inner` inside `sub`, adding `sub` to `inner` would close a ring. The refusal below
    // therefore needs a search through the levels, not just a comparison of the two items.
    f.ok("plugin:menu|append", rid_args(sub, R"(,"items":[[)" + inner + R"(,"Submenu"]])"));
    EXPECT_EQ(f.error("plugin:menu|append", rid_args(menu, R"(,"items":[[)" + other + R"(,"Menu"]])")),
              "a menu cannot be an item of another menu");
    EXPECT_EQ(f.error("plugin:menu|append", rid_args(inner, R"(,"items":[[)" + sub + R"(,"Submenu"]])")),
              "a submenu cannot be an item of itself");
    EXPECT_EQ(f.error("plugin:menu|insert", rid_args(menu, R"(,"items":[[)" + sub + R"(,"Submenu"]],"position":3)")),
              "position 3 is past the end of the menu");
    EXPECT_EQ(f.error("plugin:menu|new", R"({"kind":"Widget"})"),
              "invalid args `kind` for command `plugin:menu|new`: unknown kind `Widget`");
    EXPECT_EQ(f.error("plugin:menu|new", R"({"kind":"Predefined","options":{"item":"Teleport"}})"),
              "invalid args `options` for command `plugin:menu|new`: option `item` must name a predefined item");
    EXPECT_EQ(f.error("plugin:menu|new", R"({"kind":"MenuItem","options":{"text":"x","accelerator":"Ctrl+Hyper+K"}})"),
              "invalid accelerator `Ctrl+Hyper+K`: unknown modifier `Hyper`");
    EXPECT_EQ(f.error("plugin:menu|items", R"({"rid":999,"kind":"Menu"})"), "resource id 999 is invalid");
    EXPECT_EQ(f.error("plugin:menu|new", R"({"kind":"MenuItem","handler":"bad name!"})").rfind("invalid args `handler`", 0), 0u);
}

TEST(MenuAccelerators, ParseTheUsualForms) {
    struct Case {
        const char* text;
        bool ctrl, shift, alt, super;
        const char* key;
    };
    // Different spellings end in one key name: `KeyQ` gives `q`, `Digit1` gives `1`, `PageDown`
    // gives `Page_Down`. In `Ctrl++` the first plus separates and the second is the key.
    const Case cases[] = {
        {"CmdOrCtrl+S", true, false, false, false, "s"},   {"Ctrl+Shift+F5", true, true, false, false, "F5"},
        {"Alt+PageDown", false, false, true, false, "Page_Down"}, {"Super+Digit1", false, false, false, true, "1"},
        {"Ctrl++", true, false, false, false, "+"},        {"Shift+KeyQ", false, true, false, false, "q"},
        {"Escape", false, false, false, false, "Escape"},  {"Ctrl+,", true, false, false, false, ","},
    };
    for (const auto& c : cases) {
        auto a = shell::plugins::parse_accelerator(c.text);
        EXPECT_EQ(a.ctrl, c.ctrl) << c.text;
        EXPECT_EQ(a.shift, c.shift) << c.text;
        EXPECT_EQ(a.alt, c.alt) << c.text;
        EXPECT_EQ(a.super, c.super) << c.text;
        EXPECT_EQ(a.key, c.key) << c.text;
    }
    // `Ctrl+` has a modifier but no key, unlike `Ctrl++` above; `F25` and `NoSuchKey` have the
    // form of a key name but are not accepted.
    for (const char* bad : {"", "Ctrl+", "Ctrl+F25", "Ctrl+NoSuchKey"})
        EXPECT_THROW(shell::plugins::parse_accelerator(bad), Error) << bad;
}

}  // namespace
}  // namespace velquor::testing
