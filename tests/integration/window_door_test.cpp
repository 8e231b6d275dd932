// The desktop window end to end: the app with the self-test front end on a
// virtual display of its own. The page runs its checks through the command
// channel and writes what it saw into the data folder; the test reads that
// report and looks at the window from the X side.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include <png.h>
#include <unistd.h>

#include "fixtures/credential_store_memory.hpp"
#include "fixtures/deflated.hpp"
#include "fixtures/eventually.hpp"
#include "fixtures/fake_tray_watcher.hpp"
#include "fixtures/http_origin.hpp"
#include "fixtures/run_temp_folder.hpp"
#include "fixtures/run_tool.hpp"
#include "fixtures/silent_listener.hpp"
#include "fixtures/temp_dir.hpp"
#include "modules/offline_labs/lab_folders.hpp"
#include "modules/offline_labs/offline_labs.hpp"
#include "util/json/value.hpp"
#include "util/json/writer.hpp"
#include "window_app_process.hpp"
#include "xvfb_display.hpp"

namespace velquor::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The machine running the tests is often busy; a cold web view start there
// takes a while.
constexpr auto kStartLimit = 120s;
constexpr std::string_view kTitle = "Velquor - AI-Powered Learning Platform";
// The app's whole exit limit, and a margin for a busy machine.
constexpr auto kExitWithin = 8s + 7s;
// Colours of the self-test page: its finished state, and the cover it puts
// under a menu.
constexpr std::uint32_t kDoneColour = 0x2e7d32;
constexpr std::uint32_t kMenuCover = 0xff00ff;

const json::Value& member(const json::Value& report, std::string_view key) {
    static const json::Value missing;
    const json::Value* v = report.find(key);
    return v ? *v : missing;
}

// The answer of one check: {"ok": value} or {"err": text}.
std::string ok_text(const json::Value& report, std::string_view key) { return json::write(member(member(report, key), "ok")); }
std::string err_text(const json::Value& report, std::string_view key) {
    const json::Value& err = member(member(report, key), "err");
    return err.is_string() ? err.as_string() : "(no error: " + json::write(member(report, key)) + ")";
}

// A 3 by 2 PNG.
const std::string kPng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x03\x00\x00\x00\x02\x08\x02"
    "\x00\x00\x00\x12\x16\xf1\x4d\x00\x00\x00\x10\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\x00\x41\x0c\x70\x16"
    "\x00\x41\xd2\x05\xfb\x87\xf0\xb9\x48\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    73);


// A lab whose page was stored gzip'd, sealed with the key the app finds in
// the data folder (there is no credential store on the test's session).
void install_gzip_lab(const fs::path& data, std::int64_t id, const std::string& page) {
    auto store = std::make_shared<MemoryCredentialStore>();
    store->fail_writes("no credential store here");
    auto labs = offline_labs::init_offline_labs(data, offline_labs::LabsOptions{store, {}});
    const fs::path staging = labs->root() / (std::to_string(id) + ".staging-test");
    offline_labs::folders::create_folders(staging);
    const std::string stored = velquor::testing::gzipped(page);
    const std::string blob = offline_labs::lab_blob_name("index.html");
    offline_labs::folders::write_file_synced(
        staging / blob, offline_labs::seal_lab_blob(*labs, offline_labs::lab_file_aad(id, "index.html"),
                                                    std::span(reinterpret_cast<const std::uint8_t*>(stored.data()),
                                                              stored.size())));
    offline_labs::LabIndex index{id, "Gzip", "index.html", "u1", "d1", {}};
    index.files["index.html"] =
        offline_labs::StoredFile{blob, stored.size(), "m", std::string("text/html"), std::string("gzip")};
    offline_labs::install_lab(*labs, staging, std::move(index));
}

fs::path artifacts_dir() {
    fs::path dir = VELQUOR_TEST_ARTIFACTS_DIR;
    fs::create_directories(dir);
    return dir;
}

TEST(WindowDoor, SelfTestPageReachesTheNativeSideOnlyWhereTheRulesAllow) {
    TempDir tmp;
    XvfbDisplay x;
    const fs::path data = make_window_data_folder(tmp.path());
    write_file(data / "selftest.png", kPng);
    write_file(tmp / "xdg-data" / "outside.png", kPng);
    const std::string lab_text = "stored with gzip, shown plain";
    const std::string lab_page = "<!DOCTYPE html><p id=t>" + lab_text +
                                 "</p><script>parent.postMessage(document.getElementById('t').textContent, '*')"
                                 "</script>";
    install_gzip_lab(data, 21, lab_page);
    write_file(data / "selftest-lab-gzip.txt", "/21/index.html");
    write_file(data / "selftest-watch", "");
    write_file(data / "selftest-menu", "");
    WindowAppProcess app(tmp.path(), x.name());

    // The page watches a file; a change made here reaches it.
    ASSERT_TRUE(eventually([&] { return fs::exists(data / "selftest-watching"); }, kStartLimit)) << app.stderr_text();
    write_file(data / "watched.txt", "after");

    // The page shows its menu at the pointer; a screenshot with it open, then
    // the first item picked from the keyboard.
    ASSERT_TRUE(eventually([&] { return fs::exists(data / "selftest-menu-open"); }, 60s)) << app.stderr_text();
    auto popup = find_popup(x.name(), 20s);
    ASSERT_TRUE(popup) << app.stderr_text();
    EXPECT_GT(popup->height, 60u);  // four rows
    // The menu paints after it maps: until then it shows the page's cover.
    EXPECT_TRUE(eventually([&] {
        const WindowPicture menu = grab_window(x.name(), popup->id);
        return !menu.rgb.empty() && menu.count(kMenuCover) == 0;
    }, 20s)) << "the menu did not paint";
    const fs::path menu_shot = artifacts_dir() / "window-menu-popup.png";
    fs::remove(menu_shot);
    run_tool({"import", "-display", x.name(), "-window", "root", menu_shot.string()}, tmp / "import-menu.log");
    EXPECT_GT(fs::exists(menu_shot) ? fs::file_size(menu_shot) : 0, 1000u);
    std::cout << "screenshot with the menu open: " << menu_shot.string() << std::endl;
    press_key(x.name(), "Down");
    press_key(x.name(), "Return");

    const json::Value report = app.wait_for_report(kStartLimit);
    SCOPED_TRACE(json::write_pretty(report));

    // Images: pixels and size round trip.
    EXPECT_EQ(ok_text(report, "imageSize"), R"({"width":2,"height":2})");
    EXPECT_EQ(json::write(member(report, "imageRgba")), "[255,0,0,255,0,255,0,255,0,0,255,255,255,255,255,128]");

    // The gzip'd lab page arrived decoded: the frame read its own text.
    EXPECT_EQ(member(report, "labGzipText"), json::Value(lab_text));
    EXPECT_NE(app.stderr_text().find("lab-answer /21/index.html 200 " + std::to_string(lab_page.size())),
              std::string::npos)
        << app.stderr_text();

    // The change to the watched file, then the watch gone.
    const json::Value& change = member(report, "watchEvent");
    EXPECT_EQ(json::write(member(change, "paths")), json::write(json::Array{json::Value((data / "watched.txt").string())}));
    EXPECT_EQ(ok_text(report, "unwatch"), "null");
    EXPECT_NE(err_text(report, "unwatchAgain").find("is invalid"), std::string::npos);

    // The menu: its items in order, the submenu's item found, the pick heard.
    EXPECT_EQ(json::write(member(report, "menuItems")),
              R"(["first:MenuItem","second:Check","third:Icon","more:Submenu"])");
    EXPECT_EQ(ok_text(report, "menuGet"), R"("inner")");
    EXPECT_EQ(ok_text(report, "menuPopup"), "null");
    EXPECT_EQ(member(report, "menuPicked"), json::Value("first"));

    // No session bus here, so no tray.
    EXPECT_EQ(err_text(report, "trayNoHost").rfind("no system tray: no session bus (", 0), 0u) << err_text(report, "trayNoHost");

    // Served from the app's own scheme, with the per-page policy header,
    // which the web view enforces (inline handlers are refused).
    EXPECT_EQ(member(report, "protocol"), json::Value("velquor:"));
    EXPECT_EQ(member(report, "pageStatus"), json::Value(200));
    ASSERT_TRUE(member(report, "cspHeader").is_string());
    const std::string csp = member(report, "cspHeader").as_string();
    EXPECT_NE(csp.find("script-src 'self'"), std::string::npos);
    EXPECT_NE(csp.find("'sha256-"), std::string::npos);
    EXPECT_NE(csp.find("frame-src"), std::string::npos);
    EXPECT_EQ(member(report, "inlineHandlerRan"), json::Value(false));

    // The window as configured.
    EXPECT_EQ(ok_text(report, "title"), json::write(json::Value(kTitle)));
    EXPECT_EQ(ok_text(report, "innerSize"), R"({"width":1400,"height":900})");
    EXPECT_EQ(ok_text(report, "version"), R"("1.0.10")");

    // Own commands through the dispatcher, plug-in commands through the rules.
    EXPECT_EQ(ok_text(report, "platform"), R"("linux")");
    EXPECT_EQ(err_text(report, "unknown"), "Command x not found");
    EXPECT_EQ(err_text(report, "outside"), "forbidden path: /etc/hostname");
    EXPECT_EQ(err_text(report, "aiFolder"), "forbidden path: " + app.data_dir().string() + "/ai");
    EXPECT_EQ(err_text(report, "dialog"), "Command plugin:dialog|message not allowed by ACL");
    EXPECT_EQ(ok_text(report, "dataDir"), json::write(json::Value(app.data_dir().string())));
    EXPECT_EQ(ok_text(report, "readText"), R"("héllo")");

    // The asset scheme shows a picture of the data folder, and nothing from
    // outside the asset scope.
    EXPECT_EQ(ok_text(report, "assetImage"), R"({"width":3,"height":2})");
    EXPECT_EQ(err_text(report, "assetOutside"), "failed to load");

    // An event sent by the native side reaches the page's listener.
    EXPECT_EQ(json::write(member(report, "event")), R"({"n":7})");

    // SQL: the page's own statements with bound values; the file stays in
    // the data folder.
    EXPECT_EQ(ok_text(report, "sqlLoad"), R"("sqlite:selftest.db")");
    EXPECT_EQ(ok_text(report, "sqlInsert"), "[1,1]");
    EXPECT_EQ(ok_text(report, "sqlSelect"), R"([{"id":1,"name":"O'Brien'); DROP TABLE t; --"}])");
    EXPECT_TRUE(fs::exists(app.data_dir() / "selftest.db"));
    EXPECT_EQ(err_text(report, "sqlOutside").rfind("forbidden path: ", 0), 0u);
    EXPECT_FALSE(fs::exists(app.data_dir().parent_path() / "outside.db"));
    // Native pointers do not pass through SQL; the app lives on to report it.
    EXPECT_NE(err_text(report, "sqlTokenizer").find("not authorized"), std::string::npos);

    // A link to a web address that opens a new tab went to the opener, as one
    // argument; a link to a page of the app's own was left to the page, which
    // opens no second window.
    EXPECT_EQ(json::write(member(report, "linkClicksPrevented")), "[true,false]");
    EXPECT_EQ(member(report, "stillHere"), json::Value("/index.html"));
    EXPECT_TRUE(eventually([&] { return !app.opened().empty(); }, 10s));
    EXPECT_EQ(app.opened(), "https://example.test/docs?a=1&b=2\n");

    // The lab frame's request went through the lab scheme to the labs' file
    // server, which knows no such lab.
    EXPECT_EQ(member(report, "labFrameLoaded"), json::Value(true));
    EXPECT_NE(app.stderr_text().find("lab-answer /selftest-lab/index.html 404"), std::string::npos)
        << app.stderr_text();

    // From the X side: the window, its size and its place.
    auto window = find_window(x.name(), std::string(kTitle), 10s);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->width, 1400u);
    EXPECT_EQ(window->height, 900u);
    EXPECT_EQ(window->x, (1920 - 1400) / 2);
    EXPECT_EQ(window->y, (1080 - 900) / 2);
    EXPECT_EQ(min_size(x.name(), window->id), std::make_pair(1024, 768));
    EXPECT_EQ(shown_windows(x.name()).size(), 1u) << "a link opened a second window";

    // The last results paint after the report is written; the finished
    // state's colour on screen says they have.
    EXPECT_TRUE(eventually([&] { return grab_window(x.name(), window->id).count(kDoneColour) > 500; }, 30s))
        << "the finished state did not show";
    const fs::path shot = artifacts_dir() / "window-main.png";
    fs::remove(shot);
    run_tool({"import", "-display", x.name(), "-window", "root", shot.string()}, tmp / "import.log");
    EXPECT_GT(fs::exists(shot) ? fs::file_size(shot) : 0, 1000u);
    std::cout << "screenshot: " << shot.string() << std::endl;

    // Closing the window ends the app in order.
    request_close(x.name(), window->id);
    auto status = app.wait_exit(30s);
    ASSERT_TRUE(status) << app.stderr_text();
    EXPECT_EQ(status->code(), 0) << app.stderr_text();

    // WebKit kept the page's website data in the app's data folder, and
    // nothing of its own beside it under the user's data and cache folders.
    EXPECT_EQ(member(report, "localStorage"), json::Value("kept"));
    EXPECT_TRUE(fs::is_directory(app.data_dir() / "webkit" / "data"));
    const auto names_in = [](const fs::path& dir) {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
        return names;
    };
    EXPECT_EQ(names_in(tmp / "xdg-data"), (std::set<std::string>{"app.velquor.desk", "outside.png"}));
    // The graphics library's shader cache is shared by every program using it.
    auto caches = names_in(tmp / "xdg-cache");
    caches.erase("mesa_shader_cache");
    EXPECT_EQ(caches, std::set<std::string>{});
    EXPECT_EQ(names_in(tmp / "home"), std::set<std::string>{});
}

// A document as the front end hands it over for a PDF: a coloured band, a
// box and a line of text. Its script puts in the title whether the page can
// reach the app's commands.
const std::string kReportPage = R"page(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Report card</title>
<style>
body { margin: 0; background: #ffffff; font: 22px sans-serif; }
#band { height: 80px; padding: 20px; background: #1f6feb; color: #ffffff; }
#box { width: 240px; height: 120px; margin: 20px; background: #d02020; }
</style></head>
<body><div id="band">Report card: Term 2</div><div id="box"></div><p>Mathematics: A</p>
<script>
var reachable = typeof window.velquor !== "undefined" ||
  !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velquor);
document.title = "Report card (" + (reachable ? "commands" : "no commands") + ")";
</script></body></html>)page";

struct Rgba {
    unsigned width = 0, height = 0;
    std::vector<std::uint8_t> pixels;
    // 0xRRGGBB of the pixel at (x, y).
    std::uint32_t at(unsigned x, unsigned y) const {
        const std::uint8_t* p = &pixels[(std::size_t(y) * width + x) * 4];
        return std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
    }
};

Rgba decode_png(const std::string& bytes) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    Rgba image;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return image;
    png.format = PNG_FORMAT_RGBA;
    image.pixels.resize(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) return {};
    image.width = png.width;
    image.height = png.height;
    return image;
}

// The groups of every match of `pattern` in `text`, in order.
std::vector<std::vector<std::string>> all_matches(const std::string& text, const std::regex& pattern) {
    std::vector<std::vector<std::string>> matches;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it) {
        std::vector<std::string> groups;
        for (const auto& group : *it) groups.push_back(group.str());
        matches.push_back(std::move(groups));
    }
    return matches;
}

TEST(WindowDoor, OfflinePdfShowsTheDocumentInAHiddenWindowThenCleansUp) {
    TempDir tmp;
    XvfbDisplay x;
    const fs::path data = make_window_data_folder(tmp.path());
    write_file(data / "selftest-pdf.html", kReportPage);
    // The page's time runs once the test has seen it: however long a busy
    // machine takes to start it, the call waits its time out after that.
    const fs::path seen = data / "selftest-pdf-seen";
    WindowAppProcess app(tmp.path(), x.name(), "", VELQUOR_WINDOW_TEST_APP, WindowAppProcess::RuntimeDir::Private,
                         {{"VELQUOR_TEST_PDF_SHOWN_UNTIL", seen.string()}});

    // The page's call: the document loads in a helper window of its own,
    // which the desktop never sees. The page calls again (after its time)
    // until the test has seen one loaded and pictured.
    std::vector<std::string> loaded;
    EXPECT_TRUE(eventually([&] {
        const std::regex line("helper-loaded (pdf-generator-([0-9]+)) (\\S+)\n");
        for (auto& match : all_matches(app.stderr_text(), line))
            if (!read_file(tmp / match[3]).empty()) return loaded = std::move(match), true;
        return false;
    }, 5min));
    ASSERT_FALSE(loaded.empty()) << app.stderr_text();
    const std::string label = loaded[1];
    // The page's script names in the title whether it reached the app. The
    // view may learn the title after the load has finished: wait for it.
    const std::string titled = "helper-title " + label + " Report card (no commands)\n";
    EXPECT_TRUE(eventually([&] { return app.stderr_text().find(titled) != std::string::npos; }, kStartLimit))
        << app.stderr_text();
    EXPECT_EQ(app.stderr_text().find("helper-title " + label + " Report card (commands)"), std::string::npos);
    // Seen while the helper window is there.
    EXPECT_EQ(app.stderr_text().find("helper-gone " + label + "\n"), std::string::npos);
    std::size_t shown = 0;
    for (const XWindowBox& w : shown_windows(x.name())) shown += w.width > 1 && w.height > 1;
    EXPECT_EQ(shown, 1u) << "only the main window is on screen";
    write_file(seen, "");

    // What it showed: the band, the box and the text, where the page puts them.
    const std::string png = read_file(tmp / loaded[3]);
    const fs::path shot = artifacts_dir() / "window-pdf-preview.png";
    write_file(shot, png);
    std::cout << "the PDF preview window's picture: " << shot.string() << std::endl;
    const Rgba picture = decode_png(png);
    // The page lays out at the shell's default window size.
    ASSERT_EQ(picture.width, 800u);
    ASSERT_EQ(picture.height, 600u);
    EXPECT_EQ(picture.at(5, 5), 0x1f6febu);
    EXPECT_EQ(picture.at(picture.width - 5, 115), 0x1f6febu);
    EXPECT_EQ(picture.at(140, 200), 0xd02020u);
    EXPECT_EQ(picture.at(300, 200), 0xffffffu);
    std::size_t band_text = 0, body_text = 0;
    for (unsigned y = 20; y < 100; ++y)
        for (unsigned x0 = 20; x0 < 300; ++x0) band_text += picture.at(x0, y) != 0x1f6febu;
    for (unsigned y = 270; y < 320; ++y)
        for (unsigned x0 = 0; x0 < 300; ++x0) body_text += picture.at(x0, y) != 0xffffffu;
    EXPECT_GT(band_text, 100u) << "no title text on the band";
    EXPECT_GT(body_text, 100u) << "no line of text under the box";

    // Every call answers once its time is over, and leaves neither its
    // staged page nor its window behind. Its time ran only once the test had
    // seen the page: one call, or one that did not wait, and the page called
    // again.
    const json::Value report = app.wait_for_report(kStartLimit);
    SCOPED_TRACE(json::write_pretty(report));
    ASSERT_TRUE(member(report, "pdfCalls").is_array());
    const json::Array& calls = member(report, "pdfCalls").as_array();
    ASSERT_EQ(calls.size(), 1u);
    for (const json::Value& call : calls) {
        EXPECT_EQ(err_text(call, "answer"),
                  "PDF generation is not yet fully implemented for Windows. Please use the web version for PDF "
                  "functionality.");
    }
    EXPECT_FALSE(fs::exists(data / "never.pdf"));

    const std::string err = app.stderr_text();
    const auto begun = all_matches(err, std::regex("📄 \\[PDF\\] Generating PDF from HTML...\n"));
    const auto written = all_matches(err, std::regex("📄 \\[PDF\\] HTML written to: \"([^\"]+)\"\n"));
    EXPECT_EQ(begun.size(), calls.size()) << err;
    ASSERT_EQ(written.size(), calls.size()) << err;
    // Staged in this run's own temp folder.
    const fs::path runtime_dir = fs::canonical(tmp / "xdg-runtime");
    std::vector<long long> staged_at;
    for (const auto& line : written) {
        const fs::path staged = line[1];
        EXPECT_EQ(fs::weakly_canonical(staged.parent_path().parent_path()), runtime_dir) << staged;
        EXPECT_TRUE(is_run_temp_folder_name(staged.parent_path())) << staged;
        const std::string name = staged.filename().string();
        ASSERT_TRUE(name.starts_with("pdf_") && name.ends_with(".html")) << name;
        staged_at.push_back(std::stoll(name.substr(4, name.size() - 9)));
        EXPECT_FALSE(fs::exists(staged));
    }
    // Each call closed its window before the next began, so they went in
    // call order; the label reads the clock after the file is written.
    std::vector<std::vector<std::string>> gone;
    EXPECT_TRUE(eventually([&] {
        gone = all_matches(app.stderr_text(), std::regex("helper-gone pdf-generator-([0-9]+)\n"));
        return gone.size() == calls.size();
    }, kStartLimit)) << "a helper window was not closed; stderr: " << app.stderr_text();
    for (std::size_t i = 0; i < gone.size() && i < staged_at.size(); ++i)
        EXPECT_GE(std::stoll(gone[i][1]), staged_at[i]);
    EXPECT_NE(err.find("helper-gone " + label + "\n"), std::string::npos);

    auto window = find_window(x.name(), std::string(kTitle), 10s);
    ASSERT_TRUE(window);
    request_close(x.name(), window->id);
    auto status = app.wait_exit(30s);
    ASSERT_TRUE(status) << app.stderr_text();
    EXPECT_EQ(status->code(), 0) << app.stderr_text();
}

TEST(WindowDoor, TrayIconRegistersWithTheDesktopsTray) {
    std::string why;
    FakeTrayWatcher* tray = FakeTrayWatcher::shared(why);
    if (!tray) GTEST_SKIP() << why;
    tray->set_present(true, true);
    TempDir tmp;
    XvfbDisplay x;
    const fs::path data = make_window_data_folder(tmp.path());
    write_file(data / "selftest-tray", "");
    WindowAppProcess app(tmp.path(), x.name(), tray->address());

    ASSERT_TRUE(eventually([&] { return fs::exists(data / "selftest-tray-shown"); }, kStartLimit)) << app.stderr_text();
    EXPECT_TRUE(eventually([&] { return !tray->registered().empty(); }, 20s)) << app.stderr_text();
    write_file(data / "selftest-tray-seen", "");
    const json::Value report = app.wait_for_report(kStartLimit);
    SCOPED_TRACE(json::write_pretty(report));
    EXPECT_EQ(ok_text(report, "trayNew"), R"("selftest-tray")");
    EXPECT_EQ(ok_text(report, "trayById"), R"("number")");
    EXPECT_EQ(ok_text(report, "trayRemove"), "null");

    ::kill(app.pid(), SIGTERM);
    auto ended = app.wait_exit(kExitWithin);
    ASSERT_TRUE(ended) << app.stderr_text();
    EXPECT_EQ(ended->code(), 0) << app.stderr_text();
}

// The tray's tests with the tray library's own session bus fetch held back
// (a preloaded fixture) and the icon's wait and tries set by the test.
struct HeldTrayBus {
    std::string mode;  // "race" or "forever"
    std::string wait_ms;
    std::string repairs;

    std::vector<std::pair<std::string, std::string>> env() const {
        // The fixture comes before the sanitizers' runtime in the preload
        // order; the runtime is told not to mind.
        return {{"LD_PRELOAD", VELQUOR_HELD_TRAY_BUS},
                {"VELQUOR_TEST_HOLD_TRAY_BUS", mode},
                {"VELQUOR_TEST_TRAY_WAIT_MS", wait_ms},
                {"VELQUOR_TEST_TRAY_REPAIRS", repairs},
                {"ASAN_OPTIONS", "detect_leaks=0:max_free_fill_size=4096:verify_asan_link_order=0"}};
    }
};

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

std::string tray_log(const fs::path& data) {
    const fs::path file = data / "logs" / "Velquor.log";
    return fs::exists(file) ? read_file(file) : std::string();
}

// The desktop's tray is up before the app, and the tray library's own bus
// fetch comes after it has met the tray's watcher: the library then never
// registers the icon by itself, and the app does.
TEST(WindowDoor, TrayIconRegistersWhenTheTrayLibraryLosesItsBusRace) {
    std::string why;
    FakeTrayWatcher* tray = FakeTrayWatcher::shared(why);
    if (!tray) GTEST_SKIP() << why;
    tray->set_present(true, true);
    TempDir tmp;
    XvfbDisplay x;
    const fs::path data = make_window_data_folder(tmp.path());
    write_file(data / "selftest-tray", "");
    write_file(data / "selftest-tray-twin", "");
    // The wait is not what is tested here: a loaded machine's time to the
    // library's object on the bus stays far below it.
    const HeldTrayBus held{"race", "1000", "3"};
    WindowAppProcess app(tmp.path(), x.name(), tray->address(), VELQUOR_WINDOW_TEST_APP,
                         WindowAppProcess::RuntimeDir::Private, held.env());

    ASSERT_TRUE(eventually([&] { return fs::exists(data / "selftest-tray-shown"); }, kStartLimit)) << app.stderr_text();
    write_file(data / "selftest-tray-seen", "");
    const json::Value report = app.wait_for_report(kStartLimit);
    SCOPED_TRACE(json::write_pretty(report));
    // The race was lost, as on the desktops where it happens.
    EXPECT_NE(app.stderr_text().find("G_IS_DBUS_CONNECTION (connection)"), std::string::npos) << app.stderr_text();
    EXPECT_EQ(ok_text(report, "trayNew"), R"("selftest-tray")");
    EXPECT_EQ(ok_text(report, "trayById"), R"("number")");
    const auto items = tray->registered();
    ASSERT_EQ(items.size(), 1u) << tray_log(data);
    EXPECT_TRUE(items[0].ends_with("/org/ayatana/NotificationItem/selftest_tray")) << items[0];
    EXPECT_GE(count_of(tray_log(data), "registering it from the app (try "), 1u) << tray_log(data);
    // The second icon's object could not go where the library puts it: the
    // first one answers there, and is not registered in its name.
    EXPECT_EQ(err_text(report, "trayTwin"),
              "the tray icon did not register with the desktop's tray: not registered after 3 tries of the app's "
              "own (another item answers at /org/ayatana/NotificationItem/selftest_tray)");

    ::kill(app.pid(), SIGTERM);
    auto ended = app.wait_exit(kExitWithin);
    ASSERT_TRUE(ended) << app.stderr_text();
    EXPECT_EQ(ended->code(), 0) << app.stderr_text();
}

// An icon that never reaches the bus: the app tries its given number of
// times, no more, then says so in the log and in the answer; the page goes
// on and the app ends as usual.
TEST(WindowDoor, TrayIconThatNeverRegistersIsGivenUpAfterItsTries) {
    std::string why;
    FakeTrayWatcher* tray = FakeTrayWatcher::shared(why);
    if (!tray) GTEST_SKIP() << why;
    tray->set_present(true, true);
    TempDir tmp;
    XvfbDisplay x;
    const fs::path data = make_window_data_folder(tmp.path());
    write_file(data / "selftest-tray", "");
    write_file(data / "selftest-tray-seen", "");
    const HeldTrayBus held{"forever", "100", "2"};
    WindowAppProcess app(tmp.path(), x.name(), tray->address(), VELQUOR_WINDOW_TEST_APP,
                         WindowAppProcess::RuntimeDir::Private, held.env());

    const json::Value report = app.wait_for_report(kStartLimit);
    SCOPED_TRACE(json::write_pretty(report));
    EXPECT_EQ(err_text(report, "trayNew").rfind("the tray icon did not register with the desktop's tray: not "
                                                "registered after 2 tries of the app's own (the icon is not on "
                                                "the session bus: ", 0),
              0u)
        << err_text(report, "trayNew");
    EXPECT_EQ(ok_text(report, "trayById"), R"("object")");  // null: no such icon
    EXPECT_TRUE(tray->registered().empty());
    const std::string log = tray_log(data);
    EXPECT_EQ(count_of(log, "registering it from the app (try "), 2u) << log;
    EXPECT_NE(log.find("(try 2 of 2)"), std::string::npos) << log;
    EXPECT_EQ(count_of(log, "[tray] the icon `selftest-tray` did not register with the desktop's tray"), 1u) << log;

    ::kill(app.pid(), SIGTERM);
    auto ended = app.wait_exit(kExitWithin);
    ASSERT_TRUE(ended) << app.stderr_text();
    EXPECT_EQ(ended->code(), 0) << app.stderr_text();
}

TEST(WindowDoor, SecondLaunchFocusesTheFirstWindowAndEnds) {
    TempDir tmp;
    XvfbDisplay x;
    WindowAppProcess first(tmp.path(), x.name());
    (void)first.wait_for_report(kStartLimit);
    auto window = find_window(x.name(), std::string(kTitle), 10s);
    ASSERT_TRUE(window);

    drop_focus(x.name());
    ASSERT_FALSE(has_focus(x.name(), window->id));

    WindowAppProcess second(tmp.path(), x.name());
    auto status = second.wait_exit(60s);
    ASSERT_TRUE(status) << "the second launch did not end; stderr: " << second.stderr_text();
    EXPECT_EQ(status->code(), 0) << second.stderr_text();

    EXPECT_TRUE(eventually([&] { return has_focus(x.name(), window->id); }, 10s));
    EXPECT_TRUE(first.running());

    // Asked to end by the desktop, it ends in order.
    ::kill(first.pid(), SIGTERM);
    auto ended = first.wait_exit(30s);
    ASSERT_TRUE(ended) << first.stderr_text();
    EXPECT_EQ(ended->code(), 0) << first.stderr_text();
}

// Without a runtime folder the socket's folder has a fixed name in the shared
// temp folder, and anyone may take that name first.
TEST(WindowDoor, ATakenSocketFolderNameDoesNotKeepTheWindowFromOpening) {
    struct Squat {
        const char* name;
        void (*make)(const fs::path& fixed, const fs::path& elsewhere);
    };
    std::vector<Squat> squats = {
        {"a link", [](const fs::path& fixed, const fs::path& elsewhere) { fs::create_directory_symlink(elsewhere, fixed); }},
        {"a plain file", [](const fs::path& fixed, const fs::path&) { write_file(fixed, "taken"); }},
    };
    // Another user's folder needs a second user; only root can make one.
    if (::geteuid() == 0)
        squats.push_back({"another user's folder", [](const fs::path& fixed, const fs::path&) {
                              fs::create_directory(fixed);
                              ASSERT_EQ(::chown(fixed.c_str(), 4242, 4242), 0);
                          }});
    for (const Squat& squat : squats) {
        SCOPED_TRACE(squat.name);
        TempDir tmp;
        XvfbDisplay x;
        fs::create_directories(tmp / "tmp");
        fs::create_directories(tmp / "elsewhere");
        const fs::path fixed = tmp / "tmp" / ("velquor-" + std::to_string(::geteuid()));
        squat.make(fixed, tmp / "elsewhere");

        WindowAppProcess app(tmp.path(), x.name(), "", VELQUOR_WINDOW_TEST_APP, WindowAppProcess::RuntimeDir::None);
        (void)app.wait_for_report(kStartLimit);
        EXPECT_TRUE(find_window(x.name(), std::string(kTitle), 10s).has_value());
        EXPECT_NE(app.stderr_text().find("starting without the single-instance hand-over"), std::string::npos)
            << app.stderr_text();
        EXPECT_TRUE(fs::exists(fs::symlink_status(fixed)));  // left as it was
        EXPECT_TRUE(fs::is_empty(tmp / "elsewhere"));

        ::kill(app.pid(), SIGTERM);
        auto ended = app.wait_exit(kExitWithin);
        ASSERT_TRUE(ended) << app.stderr_text();
        EXPECT_EQ(ended->code(), 0) << app.stderr_text();
    }
}

TEST(WindowDoor, ProcessRestartStartsTheAppAgainAndExitEndsItWithTheCode) {
    TempDir tmp;
    XvfbDisplay x;
    // Markers the self-test page looks for: restart once, exit with 3 after the report.
    const fs::path data = make_window_data_folder(tmp.path());
    write_file(data / "selftest-restart-once", "");
    write_file(data / "selftest-exit-3", "");

    WindowAppProcess app(tmp.path(), x.name());
    (void)app.wait_for_report(kStartLimit);
    auto status = app.wait_exit(30s);
    ASSERT_TRUE(status) << app.stderr_text();
    EXPECT_EQ(status->code(), 3) << app.stderr_text();
    EXPECT_EQ(read_file(data / "selftest-starts.txt"), "start\nstart\n");
    EXPECT_FALSE(fs::exists(data / "selftest-restart-once"));
}

// After an update put a new program in place, a restart starts that one,
// not the image of the old one the process still runs.
TEST(WindowDoor, RestartAfterAnUpdateStartsTheNewProgram) {
    TempDir tmp;
    XvfbDisplay x;
    const fs::path data = make_window_data_folder(tmp.path());
    for (const char* marker : {"selftest-restart-once", "selftest-restart-after-update", "selftest-exit-3"})
        write_file(data / marker, "");
    const fs::path program = install_window_test_app(tmp.path());
    const fs::path folder = program.parent_path();

    WindowAppProcess app(tmp.path(), x.name(), "", program);
    ASSERT_TRUE(eventually([&] { return fs::exists(data / "selftest-starts.txt"); }, kStartLimit)) << app.stderr_text();
    // The new build, put in place as the installer does: renamed over the old
    // file. It notes that it ran, then is the app again.
    const fs::path started = tmp.path() / "new-build-started";
    write_file(folder / "velquor.new", "#!/bin/sh\necho started > '" + started.string() + "'\nexec '" +
                                           std::string(VELQUOR_WINDOW_TEST_APP) + "' \"$@\"\n");
    fs::permissions(folder / "velquor.new", fs::perms::owner_all);
    fs::rename(folder / "velquor.new", program);
    write_file(data / "selftest-updated", "");

    auto status = app.wait_exit(kStartLimit);
    ASSERT_TRUE(status) << app.stderr_text();
    EXPECT_EQ(status->code(), 3) << app.stderr_text();
    EXPECT_TRUE(fs::exists(started)) << "the restart ran the old program";
    EXPECT_EQ(read_file(data / "selftest-starts.txt"), "start\nstart\n");
}

// A popup menu that is open when the app restarts or exits closes with it.
TEST(WindowDoor, AnOpenPopupMenuClosesWithARestartAndAnExit) {
    TempDir tmp;
    XvfbDisplay x;
    const fs::path data = make_window_data_folder(tmp.path());
    for (const char* marker : {"selftest-popup", "selftest-restart-once", "selftest-popup-exit-5"})
        write_file(data / marker, "");

    WindowAppProcess app(tmp.path(), x.name());
    for (const char* start : {"first", "restarted"}) {
        SCOPED_TRACE(start);
        ASSERT_TRUE(eventually([&] { return fs::exists(data / "selftest-popup-open"); }, kStartLimit))
            << app.stderr_text();
        fs::remove(data / "selftest-popup-open");
        ASSERT_TRUE(find_popup(x.name(), 20s)) << app.stderr_text();
        write_file(data / "selftest-popup-seen", "");
    }
    auto status = app.wait_exit(kStartLimit);
    ASSERT_TRUE(status) << app.stderr_text();
    EXPECT_EQ(status->code(), 5) << app.stderr_text();
    EXPECT_EQ(read_file(data / "selftest-starts.txt"), "start\nstart\n") << app.stderr_text();
    EXPECT_FALSE(fs::exists(data / "selftest-restart-once"));
}

// A lab download whose four files wait on a peer that never answers.
std::string hanging_download(const SilentListener& peer) {
    std::string files;
    for (int f = 0; f < 4; ++f) {
        const std::string name = "f" + std::to_string(f) + ".js";
        files += std::string(f ? "," : "") + R"({"path":")" + name + R"(","size":10,"url":")" +
                 peer.url("https", "/" + name) + R"("})";
    }
    return R"({"package":{"lab_id":41,"name":"n","updated_at":"u","issued_at":"i","entry":"f0.js","files":[)" + files +
           "]}}";
}

TEST(WindowDoor, ClosingWhileWorkHangsEndsInTimeAndARelaunchOpensAWindow) {
    TempDir tmp;
    XvfbDisplay x;
    SilentListener peer;
    const fs::path data = make_window_data_folder(tmp.path());
    write_file(data / "selftest-hang.json", hanging_download(peer));

    WindowAppProcess first(tmp.path(), x.name());
    (void)first.wait_for_report(kStartLimit);
    ASSERT_TRUE(eventually([&] { return fs::exists(data / "selftest-hanging"); }, 30s)) << first.stderr_text();
    ASSERT_TRUE(peer.wait_for_connections(4, 60s)) << first.stderr_text();
    auto window = find_window(x.name(), std::string(kTitle), 10s);
    ASSERT_TRUE(window);

    // The single-instance socket goes first, so a launch right away is a
    // new app with a window of its own.
    const fs::path socket = tmp / "xdg-runtime" / "app.velquor.desk.sock";
    ASSERT_TRUE(fs::exists(socket));
    request_close(x.name(), window->id);
    ASSERT_TRUE(eventually([&] { return !fs::exists(socket); }, 30s)) << first.stderr_text();
    fs::remove(data / "selftest-report.json");
    fs::remove(data / "selftest-hang.json");
    WindowAppProcess second(tmp.path(), x.name());

    auto status = first.wait_exit(kExitWithin);
    ASSERT_TRUE(status) << "the download and the query held the exit; stderr: " << first.stderr_text();
    EXPECT_EQ(status->code(), 0) << first.stderr_text();

    (void)second.wait_for_report(kStartLimit);
    EXPECT_TRUE(second.running());
    ::kill(second.pid(), SIGTERM);
    auto ended = second.wait_exit(kExitWithin);
    ASSERT_TRUE(ended) << second.stderr_text();
    EXPECT_EQ(ended->code(), 0) << second.stderr_text();
}

// Long: the window is left open for a minute on a page of another origin.
TEST(WindowDoor, StaysUpAcrossACrossOriginNavigationAndAMinuteOpen) {
    TempDir tmp;
    XvfbDisplay x;
    HttpOrigin elsewhere(HttpOrigin::Scheme::Http);
    elsewhere.route("/away.html", Route::ok("<!DOCTYPE html><title>away</title><p>another origin</p>")
                                      .header("Content-Type", "text/html"));
    write_file(make_window_data_folder(tmp.path()) / "selftest-navigate.txt", elsewhere.url("/away.html"));

    WindowAppProcess app(tmp.path(), x.name());
    (void)app.wait_for_report(kStartLimit);
    ASSERT_TRUE(eventually([&] { return elsewhere.request_count() > 0; }, 30s)) << app.stderr_text();
    const auto open_until = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < open_until) {
        ASSERT_TRUE(app.running()) << app.stderr_text();
        std::this_thread::sleep_for(1s);
    }
    EXPECT_EQ(app.stderr_text().find("runtime error"), std::string::npos) << app.stderr_text();

    auto window = find_window(x.name(), std::string(kTitle), 10s);
    ASSERT_TRUE(window);
    request_close(x.name(), window->id);
    auto status = app.wait_exit(kExitWithin);
    ASSERT_TRUE(status) << app.stderr_text();
    EXPECT_EQ(status->code(), 0) << app.stderr_text();
}

}  // namespace
}  // namespace velquor::testing
