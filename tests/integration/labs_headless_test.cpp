// The lab commands through `velquor --headless`, on a machine without a
// credential store (the labs key lives in the data folder's key file).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fixtures/http_origin.hpp"
#include "fixtures/temp_dir.hpp"
#include "headless_process.hpp"
#include "modules/offline_labs/lab_folders.hpp"
#include "modules/offline_labs/offline_labs.hpp"
#include "fixtures/credential_store_memory.hpp"
#include "util/json/writer.hpp"

namespace {

using namespace std::chrono_literals;
using namespace velquor;
using velquor::testing::HeadlessProcess;
namespace fs = std::filesystem;

// Drives the lab commands of a headless process and compares its answers, and the data folder on
// disk, with what is expected. One test seals labs into the folder in-process, then lets a fresh
// process list and remove them; the other sends download packages that must be refused. Both sides
// meet only through the folder under the temp root, so labs are installed while no process runs on
// it.
class LabsHeadless : public ::testing::Test {
protected:
    // One call; its answer without the id: `"ok":…` or `"error":…`.
    static std::string call(HeadlessProcess& p, const std::string& cmd, const std::string& args) {
        return p.call_text(cmd, args, 60s);
    }
    static std::string ok(const std::string& v) { return velquor::testing::answer_ok(v); }
    static std::string err(const std::string& t) { return velquor::testing::answer_error(t); }

    // A lab sealed with the key in the data folder's key file, as an earlier
    // run would have left it.
    void install_lab_on_disk(std::int64_t id) {
        const fs::path data = root / "data";
        auto store = std::make_shared<velquor::testing::MemoryCredentialStore>();
        // A key held only in this in-memory store would be out of reach of the process started
        // later.
        store->fail_writes("no credential store here");  // the key goes to the key file
        auto labs = offline_labs::init_offline_labs(data, offline_labs::LabsOptions{store, {}});
        const fs::path staging = labs->root() / (std::to_string(id) + ".staging-test");
        offline_labs::folders::create_folders(staging);
        const std::string page = "<p>offline</p>";
        const std::string blob = offline_labs::lab_blob_name("index.html");
        // The associated data is built from the lab id and the same "index.html" that keys the
        // index entry below, so the two must stay alike.
        offline_labs::folders::write_file_synced(
            staging / blob,
            offline_labs::seal_lab_blob(*labs, offline_labs::lab_file_aad(id, "index.html"),
                                        std::span(reinterpret_cast<const std::uint8_t*>(page.data()), page.size())));
        offline_labs::LabIndex index{id, "Optics", "index.html", "u1", "d1", {}};
        // The recorded size is that of the plain page, not of the sealed blob: "<p>offline</p>"
        // has 14 bytes, the total_size expected in the listing.
        index.files["index.html"] = offline_labs::StoredFile{blob, page.size(), "m", std::nullopt, std::nullopt};
        offline_labs::install_lab(*labs, staging, std::move(index));
    }

    // As a fixture member it outlives the processes, which are locals of the test bodies.
    velquor::testing::TempDir root;
};

TEST_F(LabsHeadless, ListAndRemove) {
    {
        HeadlessProcess p(root.path());
        EXPECT_EQ(call(p, "offline_lab_list", "{}"), ok("[]"));
        EXPECT_EQ(call(p, "offline_lab_remove", R"({"labId":4})"), ok("null"));
        // The id as a string is refused, not converted to a number.
        const std::string refused = call(p, "offline_lab_remove", R"({"labId":"4"})");
        EXPECT_NE(refused.find("invalid args `labId` for command `offline_lab_remove`"), std::string::npos) << refused;
        p.close_input();
        ASSERT_TRUE(p.wait_exit(10s));
    }
    EXPECT_FALSE(fs::exists(root / "data" / ".offline_labs.key")) << "an empty listing makes no key";

    install_lab_on_disk(3);
    install_lab_on_disk(11);
    ASSERT_TRUE(fs::exists(root / "data" / ".offline_labs.key"));
    // It shares the id 3 with an installed lab, so the clean-up has to tell the two apart by the
    // suffix.
    fs::create_directories(root / "data" / "offline_labs_v2" / "3.staging-left");

    HeadlessProcess p(root.path());
    const std::string summary3 = R"({"lab_id":3,"name":"Optics","entry":"index.html","updated_at":"u1",)"
                                 R"("downloaded_at":"d1","total_size":14,"file_count":1})";
    const std::string summary11 = R"({"lab_id":11,"name":"Optics","entry":"index.html","updated_at":"u1",)"
                                  R"("downloaded_at":"d1","total_size":14,"file_count":1})";
    // Lab 3 comes before lab 11; sorted as text, "11" would come first.
    EXPECT_EQ(call(p, "offline_lab_list", "{}"), ok("[" + summary3 + "," + summary11 + "]"));
    EXPECT_FALSE(fs::exists(root / "data" / "offline_labs_v2" / "3.staging-left")) << "cleared at start-up";
    EXPECT_EQ(call(p, "offline_lab_remove", R"({"labId":3})"), ok("null"));
    EXPECT_FALSE(fs::exists(root / "data" / "offline_labs_v2" / "3"));
    EXPECT_EQ(call(p, "offline_lab_list", "{}"), ok("[" + summary11 + "]"));
}

TEST_F(LabsHeadless, DownloadListingIsCheckedAndTrustComesFromTheBuild) {
    HeadlessProcess p(root.path());
    // The array form gives the fields by position; here are five values, and the sixth, the files,
    // is absent.
    const std::string bad_shape = call(p, "offline_lab_download", R"({"package":[1,"n","u","i","a"]})");
    EXPECT_NE(bad_shape.find("struct LabPackage with 6 elements"), std::string::npos) << bad_shape;
    EXPECT_NE(call(p, "offline_lab_download", "{}").find("package"), std::string::npos);

    // The package object is left open: each call below appends its "files" and the two closing
    // braces, for the package and for the arguments.
    const std::string head = R"({"package":{"lab_id":9,"name":"","updated_at":"u","issued_at":"i","entry":"a",)";
    EXPECT_EQ(call(p, "offline_lab_download", head + R"("files":[["a",1,null,"http://127.0.0.1/a"]]}})"),
              err("a is not served over https"));
    EXPECT_EQ(call(p, "offline_lab_download", head + R"("files":[]}})"),
              err("This lab has too many files to download"));

    // The shipped program trusts the system's roots only, never a test CA:
    // the loopback origin's certificate is refused and nothing stays behind.
    velquor::testing::HttpOrigin origin(velquor::testing::HttpOrigin::Scheme::Https);
    // The body "x" matches the size of 1 given in the package, so a wrong length can't be the
    // reason for the refusal.
    origin.route("/a", velquor::testing::Route::ok("x"));
    const std::string refused =
        call(p, "offline_lab_download", head + R"("files":[{"path":"a","size":1,"url":")" + origin.url("/a") + R"("}]}})");
    EXPECT_TRUE(refused.starts_with(R"("error":"a: download failed: the secure connection failed)")) << refused;
    EXPECT_EQ(call(p, "offline_lab_list", "{}"), ok("[]"));
    // Looks at the folder itself, so an entry that the listing doesn't show fails the test too.
    // The iterator throws if the folder doesn't exist.
    for (const auto& e : fs::directory_iterator(root / "data" / "offline_labs_v2")) ADD_FAILURE() << e.path();
}

}  // namespace
