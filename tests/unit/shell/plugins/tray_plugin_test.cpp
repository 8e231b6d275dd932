/*
 * Runs the tray commands through a plugin host and checks both their JSON answers and what the
 * desktop side was told. FakeTrays takes the desktop's place: for each icon it hands the plugin a
 * FakeNative and keeps a shared Shown record, so a test can read an icon's last state even after
 * the plugin has destroyed it. One ResourceTable joins the image, menu, tray and resources
 * plugins, which lets a command name by number what another command made. Each test sets the
 * watcher's state before its first `new`, because that state decides whether an icon may be made.
 */
#include "shell/plugins/tray_plugin.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>

#include "fixtures/fake_tray_watcher.hpp"
#include "plugin_test_support.hpp"
#include "shell/plugins/fs_plugin.hpp"
#include "shell/plugins/image_plugin.hpp"
#include "shell/plugins/menu_plugin.hpp"
#include "util/log/capture.hpp"

namespace velquor::testing {
namespace {

namespace fs = std::filesystem;

// What the door was asked to show, per icon.
struct Shown {
    std::string id;
    fs::path icon;
    std::shared_ptr<shell::plugins::MenuItem> menu;
    std::string title;
    bool visible = true;
    // Set only by FakeNative's destructor, so true means the plugin has let go of the native icon.
    bool gone = false;
    std::optional<shell::plugins::TrayRegisterLimits> limits;  // what its registration was given
    std::function<void(shell::plugins::TrayRegistered)> register_done;  // while the desktop has not answered
};

struct FakeNative : shell::plugins::TrayNative {
    // Shared with FakeTrays::made. It must be set before this object can be destroyed, since the
    // destructor writes through it unchecked.
    std::shared_ptr<Shown> shown;
    // The desktop's answer to each new icon; none: the test gives it later.
    std::optional<shell::plugins::TrayRegistered> answer;
    ~FakeNative() override { shown->gone = true; }
    void set_icon_file(const fs::path& png) override { shown->icon = png; }
    void set_menu(std::shared_ptr<shell::plugins::MenuItem> menu) override { shown->menu = std::move(menu); }
    void set_title(const std::string& title) override { shown->title = title; }
    void set_visible(bool visible) override { shown->visible = visible; }
    void when_registered(const shell::plugins::TrayRegisterLimits& limits,
                         std::function<void(shell::plugins::TrayRegistered)> done) override {
        // Stored before `done` can run: a refusal destroys this object inside that call, and the
        // limits stay readable through Shown.
        shown->limits = limits;
        if (answer) done(*answer);  // may close this icon: nothing after it
        else shown->register_done = std::move(done);
    }
};

struct FakeTrays : shell::plugins::TrayView {
    std::vector<std::shared_ptr<Shown>> made;
    // Copied into each icon as it is made, so a change affects later icons only. The default
    // accepts at once; after reset() a new icon holds its callback in register_done until the test
    // calls it.
    std::optional<shell::plugins::TrayRegistered> answer = shell::plugins::TrayRegistered{true, {}};
    std::unique_ptr<shell::plugins::TrayNative> create(const std::string& id) override {
        auto native = std::make_unique<FakeNative>();
        native->shown = std::make_shared<Shown>();
        native->shown->id = id;
        native->answer = answer;
        // Records are never taken out, so an index keeps naming the same icon after its removal
        // and made.back() is the newest one.
        made.push_back(native->shown);
        return native;
    }
};

// The menu plugin needs a view, but these tests only make menus to hang on an icon, so each call
// does nothing.
struct NoMenus : shell::plugins::MenuView {
    void require_window(std::string_view) const override {}
    void popup(std::shared_ptr<shell::plugins::MenuItem>, std::optional<shell::plugins::MenuPoint>) override {}
    void set_window_menu(std::shared_ptr<shell::plugins::MenuItem>) override {}
    void changed() override {}
};

// A file that cannot be read as a PNG gives {0, 0}, which fails the caller's comparison with the
// expected size.
std::pair<png_uint_32, png_uint_32> png_size(const fs::path& file) {
    png_image png;
    // libpng's simplified reader wants the struct zeroed and its version set before the begin
    // call.
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, file.c_str())) return {0, 0};
    auto size = std::make_pair(png.width, png.height);
    // The pixels are never read, so no finishing call releases the reader's state; it has to be
    // freed here.
    png_image_free(&png);
    return size;
}

// The tray commands against a tray watcher on a private session bus.
struct TrayFixture : ::testing::Test {
    FakeTrayWatcher* watcher = nullptr;
    // Empty until SetUp has a watcher, so a skipped run builds no host.
    std::optional<PluginHostFixture> f;
    std::shared_ptr<shell::plugins::ResourceTable> resources = std::make_shared<shell::plugins::ResourceTable>();
    FakeTrays trays;
    NoMenus menus;

    void SetUp() override {
        std::string why;
        watcher = FakeTrayWatcher::shared(why);
        // GTEST_SKIP returns from SetUp, and the test body, which uses `f` and `watcher`
        // unchecked, is then not run.
        if (!watcher) GTEST_SKIP() << why;
        f.emplace();
        f->host.add(shell::plugins::image_plugin(resources));
        f->host.add(shell::plugins::menu_plugin(resources, &menus));
        f->host.add(shell::plugins::tray_plugin(resources, &trays));
        f->host.add(shell::plugins::resources_plugin(resources));
    }
};

TEST_F(TrayFixture, NoTrayOnTheBusIsAClearError) {
    // The first flag puts a watcher on the bus, the second registers a host with it; `new` needs
    // both and has a separate error for each one lacking.
    watcher->set_present(false, false);
    const std::string none = f->error("plugin:tray|new", R"({"options":{"id":"t"}})");
    // rfind from position 0 compares the start only; the text inside the parentheses is left open.
    EXPECT_EQ(none.rfind("no system tray: no StatusNotifierWatcher on the session bus (", 0), 0u) << none;

    watcher->set_present(true, false);
    EXPECT_EQ(f->error("plugin:tray|new", R"({"options":{"id":"t"}})"),
              "no system tray: no StatusNotifierItem host is registered with the session bus's watcher");
    // Both refusals came before create() was called, and neither left the id behind.
    EXPECT_TRUE(trays.made.empty());
    EXPECT_EQ(json::write(f->ok("plugin:tray|get_by_id", R"({"id":"t"})")), "null");
    // The watcher is shared, so its state is put back to absent for whoever uses it next.
    watcher->set_present(false, false);
}

TEST_F(TrayFixture, IconsMenusAndRemovalWithATrayHost) {
    watcher->set_present(true, true);
    auto image = f->ok("plugin:image|new", R"({"rgba":[1,2,3,255,4,5,6,255],"width":2,"height":1})");
    auto menu = f->ok("plugin:menu|new", R"({"kind":"Menu"})");
    // `new` answers with an array whose first item is the resource id. A menu of id 7 would be
    // passed here as "menu":[7,"Menu"].
    auto made = f->ok("plugin:tray|new", R"({"options":{"id":"main-tray","title":"Velquor","icon":)" +
                                               json::write(image) + R"(,"menu":[)" + json::write(menu.as_array()[0]) +
                                               R"(,"Menu"]}})");
    ASSERT_EQ(trays.made.size(), 1u);
    // A reference into the vector, which a later push_back may move: it must not be used after the
    // next successful `new`, and the last checks read made.back() instead.
    const auto& shown = trays.made[0];
    EXPECT_EQ(json::write(made.as_array()[1]), R"("main-tray")");
    EXPECT_EQ(shown->title, "Velquor");
    // Compares pointers: the icon holds the very item in the table, not a copy.
    EXPECT_EQ(shown->menu, resources->get<shell::plugins::MenuItem>(menu.as_array()[0].as_u64()));
    // The picture goes to the desktop as a PNG in the app's private folder.
    const fs::path first = shown->icon;
    EXPECT_EQ(first.parent_path(), f->test.app.folders().temp_dir / "tray-icons");
    EXPECT_EQ(png_size(first), std::make_pair(png_uint_32{2}, png_uint_32{1}));

    const std::string rid = json::write(made.as_array()[0]);
    EXPECT_EQ(json::write(f->ok("plugin:tray|get_by_id", R"({"id":"main-tray"})")), rid);
    EXPECT_EQ(f->error("plugin:tray|new", R"({"options":{"id":"main-tray"}})"),
              "a tray icon with the id `main-tray` exists already");

    // A new picture under a new name; the old file goes.
    auto bigger = f->ok("plugin:image|new", R"({"rgba":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],"width":2,"height":2})");
    f->ok("plugin:tray|set_icon", R"({"rid":)" + rid + R"(,"icon":)" + json::write(bigger) + "}");
    EXPECT_NE(shown->icon, first);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_EQ(png_size(shown->icon), std::make_pair(png_uint_32{2}, png_uint_32{2}));

    f->ok("plugin:tray|set_visible", R"({"rid":)" + rid + R"(,"visible":false})");
    EXPECT_FALSE(shown->visible);
    f->ok("plugin:tray|set_menu", R"({"rid":)" + rid + R"(,"menu":null})");
    EXPECT_FALSE(shown->menu);
    // Only the rid is sent: these commands answer null even without a value.
    for (const char* name : {"set_tooltip", "set_icon_as_template", "set_show_menu_on_left_click"})
        EXPECT_EQ(json::write(f->ok(std::string("plugin:tray|") + name, R"({"rid":)" + rid + "}")), "null") << name;
    EXPECT_EQ(f->error("plugin:tray|set_temp_dir_path", R"({"rid":)" + rid + R"(,"path":"/tmp"})"),
              "forbidden path: /tmp");

    const fs::path last = shown->icon;
    f->ok("plugin:tray|remove_by_id", R"({"id":"main-tray"})");
    EXPECT_TRUE(shown->gone);
    EXPECT_FALSE(fs::exists(last));
    EXPECT_EQ(json::write(f->ok("plugin:tray|get_by_id", R"({"id":"main-tray"})")), "null");
    // Removal by id closes the resource too, so the old number no longer works.
    EXPECT_EQ(f->error("plugin:tray|set_title", R"({"rid":)" + rid + R"(,"title":"x"})"),
              "resource id " + rid + " is invalid");

    // Closed as a resource, it leaves the tray too.
    auto again = f->ok("plugin:tray|new", R"({"options":{"id":"main-tray"}})");
    f->ok("plugin:resources|close", R"({"rid":)" + json::write(again.as_array()[0]) + "}");
    EXPECT_TRUE(trays.made.back()->gone);
    EXPECT_EQ(json::write(f->ok("plugin:tray|get_by_id", R"({"id":"main-tray"})")), "null");
    watcher->set_present(false, false);
}

// `new` answers once the desktop's tray has the icon. Until then its id is
// taken; an icon the tray never takes is closed, logged, and its `new`
// fails with the reason, so no page holds an icon nobody sees.
TEST_F(TrayFixture, NewAnswersOnlyWhenTheTrayHasTheIcon) {
    watcher->set_present(true, true);
    // With no answer set, FakeNative keeps the callback and `new` stays open.
    trays.answer.reset();
    std::optional<ipc::Answer> first;
    // Called directly on the host because no answer is due yet; the callback fills `first` later,
    // so `first` must outlive the wait.
    f->host.call("plugin:tray|new", json::parse(R"({"options":{"id":"t"}})"), main_window(),
                 [&](ipc::Answer a) { first = std::move(a); });
    ASSERT_EQ(trays.made.size(), 1u);
    EXPECT_FALSE(first);
    // A waiting icon is not found by its id, yet the next line shows that the id is already
    // reserved.
    EXPECT_EQ(json::write(f->ok("plugin:tray|get_by_id", R"({"id":"t"})")), "null");
    EXPECT_EQ(f->error("plugin:tray|new", R"({"options":{"id":"t"}})"), "a tray icon with the id `t` exists already");
    ASSERT_TRUE(trays.made[0]->register_done);
    // Runs the stored callback on the spot, so `first` is filled when this returns.
    trays.made[0]->register_done({true, {}});
    ASSERT_TRUE(first);
    ASSERT_EQ(first->kind, ipc::Answer::Kind::Json) << first->body;
    const auto made = json::parse(first->body);
    EXPECT_EQ(json::write(made.as_array()[1]), R"("t")");
    EXPECT_EQ(json::write(f->ok("plugin:tray|get_by_id", R"({"id":"t"})")), json::write(made.as_array()[0]));
    EXPECT_FALSE(trays.made[0]->gone);
    // Frees `t`, so that the next `new` fails for the registration and not for a duplicate id.
    f->ok("plugin:tray|remove_by_id", R"({"id":"t"})");

    log::LogCapture logged;
    // This answer is given inside when_registered, so the refusal closes the icon while `new` is
    // still running.
    trays.answer = shell::plugins::TrayRegistered{false, "not registered after 3 tries of the app's own (no answer)"};
    EXPECT_EQ(f->error("plugin:tray|new", R"({"options":{"id":"t"}})"),
              "the tray icon did not register with the desktop's tray: not registered after 3 tries of the app's "
              "own (no answer)");
    EXPECT_TRUE(trays.made.back()->gone);
    EXPECT_EQ(json::write(f->ok("plugin:tray|get_by_id", R"({"id":"t"})")), "null");
    EXPECT_TRUE(logged.contains("[tray] the icon `t` did not register with the desktop's tray: not registered after "
                                "3 tries of the app's own (no answer)"));
    // The id is free again.
    trays.answer = shell::plugins::TrayRegistered{true, {}};
    EXPECT_EQ(json::write(f->ok("plugin:tray|new", R"({"options":{"id":"t"}})").as_array()[1]), R"("t")");
    watcher->set_present(false, false);
}

// The icon's wait and tries come from the app's state when it has them.
TEST_F(TrayFixture, RegistrationLimitsComeFromTheApp) {
    watcher->set_present(true, true);
    f->ok("plugin:tray|new", R"({"options":{"id":"a"}})");
    ASSERT_TRUE(trays.made.back()->limits);
    // The app holds no limits yet, so the icon gets a default-constructed set.
    EXPECT_EQ(trays.made.back()->limits->wait, shell::plugins::TrayRegisterLimits{}.wait);
    EXPECT_EQ(trays.made.back()->limits->repairs, shell::plugins::TrayRegisterLimits{}.repairs);
    f->test.app.manage(std::make_shared<shell::plugins::TrayRegisterLimits>(
        shell::plugins::TrayRegisterLimits{std::chrono::milliseconds(70), 5}));
    // The plugin was added before the limits were, yet this icon gets 70 ms and 5 repairs: they
    // are looked up at `new`, not when the plugin is made. The id differs because `a` is still in
    // use.
    f->ok("plugin:tray|new", R"({"options":{"id":"b"}})");
    ASSERT_TRUE(trays.made.back()->limits);
    EXPECT_EQ(trays.made.back()->limits->wait, std::chrono::milliseconds(70));
    EXPECT_EQ(trays.made.back()->limits->repairs, 5u);
    watcher->set_present(false, false);
}

}  // namespace
}  // namespace velquor::testing
