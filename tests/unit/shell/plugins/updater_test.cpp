#include "shell/plugins/updater.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "fixtures/http_origin.hpp"
#include "fixtures/minisign_key.hpp"
#include "fixtures/temp_dir.hpp"
#include "fixtures/test_tls.hpp"
#include "util/base64.hpp"
#include "util/error.hpp"
#include "util/json/writer.hpp"

namespace velquor::testing {
namespace {

namespace fs = std::filesystem;
using shell::plugins::Updater;
using shell::plugins::UpdaterSettings;

const MinisignKey& maker_key() {
    static MinisignKey key;
    return key;
}

std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.full_text();
    }
    return "(no error)";
}

// An https origin with a description of version 1.0.11 for linux-x86_64 and
// its package, signed by the maker's key; the app runs 1.0.10.
struct UpdaterFixture : ::testing::Test {
    TempDir dir;
    HttpOrigin origin{HttpOrigin::Scheme::Https};
    const std::string package = std::string("\x7f" "ELF", 4) + "new program";
    Updater updater;

    UpdaterFixture() {
        fs::create_directories(dir / "bin");
        write_file(dir / "bin" / "velquor", "old program");
        serve("1.0.11", package, maker_key().sign(package, MinisignForm::Prehashed, "velquor 1.0.11"));
        updater.configure(settings());
    }

    UpdaterSettings settings() const {
        UpdaterSettings s;
        s.endpoints = {origin.url("/software/velquor/{{target}}-{{arch}}/latest.json")};
        s.pubkey = base64_encode(maker_key().public_key_file());
        s.current_version = "1.0.10";
        s.executable = dir / "bin" / "velquor";
        s.download_dir = dir / "updates";
        s.ca_file = test_tls().ca_certificate;
        return s;
    }

    void serve(const std::string& version, const std::string& body, const std::string& signature) {
        origin.route("/package", Route::ok(body));
        json::Object entry{{"url", origin.url("/package")}, {"signature", base64_encode(signature)}};
        json::Object doc{{"version", version},
                         {"notes", "fixes"},
                         {"pub_date", "2025-01-02T03:04:05Z"},
                         {"platforms", json::Object{{"linux-x86_64", json::Value(std::move(entry))}}}};
        origin.route("/software/velquor/linux-x86_64/latest.json", Route::ok(json::write(json::Value(std::move(doc)))));
    }
};

TEST_F(UpdaterFixture, ANewerSignedVersionIsCheckedDownloadedVerifiedAndInstalled) {
    auto info = updater.check();
    ASSERT_TRUE(info);
    EXPECT_EQ(json::write(shell::plugins::update_info_json(*info)),
              R"({"version":"1.0.11","currentVersion":"1.0.10","date":"2025-01-02T03:04:05Z","body":"fixes"})");
    updater.download();
    EXPECT_EQ(read_file(dir / "bin" / "velquor"), "old program");  // nothing changes before install
    updater.install();
    EXPECT_EQ(read_file(dir / "bin" / "velquor"), package);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "bin" / "velquor").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    // Only the program is left in its folder: no temporary file stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "bin"), fs::directory_iterator()), 1);
    EXPECT_EQ(error_of([&] { updater.install(); }), "there is no verified update to install: download one first");
}

TEST_F(UpdaterFixture, NothingIsInstalledThatTheMakersKeyDidNotSign) {
    struct Case {
        const char* what;
        std::string body;
        std::string signature;
        std::string text;
    } cases[] = {
        {"bytes changed after signing", package + "!", maker_key().sign(package, MinisignForm::Prehashed, "c"),
         "the update's signature is not valid"},
        {"signed by another key", package, MinisignKey().sign(package, MinisignForm::Prehashed, "c"),
         "the update's signature is not valid"},
        {"not a program", "#!/bin/sh\necho hi\n", maker_key().sign("#!/bin/sh\necho hi\n", MinisignForm::Prehashed, "c"),
         "the update package is not a program for this system"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        serve("1.0.12", c.body, c.signature);
        ASSERT_TRUE(updater.check());
        EXPECT_EQ(error_of([&] { updater.download(); }).rfind(c.text, 0), 0u);
        EXPECT_EQ(error_of([&] { updater.install(); }), "there is no verified update to install: download one first");
        EXPECT_EQ(read_file(dir / "bin" / "velquor"), "old program");
        EXPECT_FALSE(fs::exists(dir / "updates" / "velquor-1.0.12"));
        EXPECT_FALSE(fs::exists(dir / "updates" / "velquor-1.0.12.part"));
    }
}

TEST_F(UpdaterFixture, NoUpdateWhenTheDescriptionIsNotNewerOrTheServerHasNone) {
    serve("1.0.10", package, maker_key().sign(package, MinisignForm::Prehashed, "c"));
    EXPECT_FALSE(updater.check());
    origin.route("/software/velquor/linux-x86_64/latest.json", Route::status(204));
    EXPECT_FALSE(updater.check());
    EXPECT_EQ(error_of([&] { updater.download(); }), "there is no update to download: check for one first");
}

TEST_F(UpdaterFixture, OnlyHttpsIsSpoken) {
    HttpOrigin plain;
    plain.route("/latest.json", Route::ok("{}"));
    UpdaterSettings s = settings();
    s.endpoints = {plain.url("/latest.json")};
    updater.configure(s);
    EXPECT_EQ(error_of([&] { updater.check(); }),
              "could not check for an update (the update address is not https: " + plain.url("/latest.json") + ")");
    EXPECT_EQ(plain.request_count(), 0u);

    // An https address that redirects to http is not followed.
    origin.route("/hop", Route::redirect(302, plain.url("/latest.json")));
    s.endpoints = {origin.url("/hop")};
    updater.configure(s);
    EXPECT_NE(error_of([&] { updater.check(); }).find("not https"), std::string::npos);
    EXPECT_EQ(plain.request_count(), 0u);

    // A package address that is not https is refused when the description is read.
    json::Object entry{{"url", plain.url("/package")}, {"signature", base64_encode("x")}};
    origin.route("/software/velquor/linux-x86_64/latest.json",
                 Route::ok(json::write(json::Value(json::Object{
                     {"version", "2.0.0"}, {"platforms", json::Object{{"linux-x86_64", json::Value(std::move(entry))}}}}))));
    updater.configure(settings());
    EXPECT_EQ(error_of([&] { updater.check(); }),
              "could not check for an update (the update package address is not https: " + plain.url("/package") + ")");
}

TEST_F(UpdaterFixture, AnInstallThatCannotWriteSaysSoAndKeepsTheProgram) {
    ASSERT_TRUE(updater.check());
    updater.download();
    UpdaterSettings s = settings();
    s.executable = dir / "missing-folder" / "velquor";
    // configure() forgets the download; set the new target before it.
    updater.configure(s);
    ASSERT_TRUE(updater.check());
    updater.download();
    EXPECT_EQ(error_of([&] { updater.install(); }),
              "the update cannot be installed: cannot write in the folder " + (dir / "missing-folder").string() +
                  " (No such file or directory (os error 2))");
    EXPECT_EQ(read_file(dir / "bin" / "velquor"), "old program");
}


// Another user who made the shared download folder first, with a link named
// like the part file, gets nothing written through it.
TEST_F(UpdaterFixture, AForeignDownloadFolderIsRefusedAndWhatItsLinkNamesStaysAsItWas) {
    if (::geteuid() != 0) GTEST_SKIP() << "making a folder owned by another user needs root";
    const fs::path shared = dir / ("velquor-" + std::to_string(::geteuid()));
    fs::create_directories(shared / "updates");
    write_file(dir / "victim", "precious");
    fs::create_symlink(dir / "victim", shared / "updates" / "velquor-1.0.11.part");
    const uid_t nobody = 65534;
    for (const auto& p : {shared, shared / "updates"}) ASSERT_EQ(::chown(p.c_str(), nobody, nobody), 0);
    ::chmod(shared.c_str(), 0777);

    UpdaterSettings s = settings();
    s.download_dir = shared / "updates";
    updater.configure(s);
    ASSERT_TRUE(updater.check());
    EXPECT_EQ(error_of([&] { updater.download(); }), "the folder " + shared.string() + " belongs to another user");
    EXPECT_EQ(read_file(dir / "victim"), "precious");

    // Our own folder with such a link: the link goes, the target stays.
    ASSERT_EQ(::chown(shared.c_str(), 0, 0), 0);
    ASSERT_EQ(::chown((shared / "updates").c_str(), 0, 0), 0);
    updater.download();
    EXPECT_EQ(read_file(dir / "victim"), "precious");
    EXPECT_EQ(read_file(shared / "updates" / "velquor-1.0.11"), package);
    struct stat st {};
    ASSERT_EQ(::lstat(shared.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(UpdaterFixture, AFailedCheckLeavesNoEarlierOfferToDownload) {
    ASSERT_TRUE(updater.check());
    origin.route("/software/velquor/linux-x86_64/latest.json", Route::status(500));
    EXPECT_NE(error_of([&] { updater.check(); }).find("could not check for an update"), std::string::npos);
    EXPECT_EQ(error_of([&] { updater.download(); }), "there is no update to download: check for one first");
}

TEST_F(UpdaterFixture, ADownloadReportsStartedProgressAndFinished) {
    ASSERT_TRUE(updater.check());
    std::vector<std::string> seen;
    std::uint64_t received = 0;
    updater.download([&](const json::Value& m) {
        const std::string event = m.find("event")->as_string();
        if (event == "Progress") {
            received += m.find("data")->find("chunkLength")->as_u64();
            if (!seen.empty() && seen.back() == "Progress") return;
        } else if (event == "Started") {
            EXPECT_EQ(json::write(*m.find("data")), R"({"contentLength":)" + std::to_string(package.size()) + "}");
        }
        seen.push_back(event);
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"Started", "Progress", "Finished"}));
    EXPECT_EQ(received, package.size());

    // A package that fails its check is never reported finished.
    serve("1.0.12", package + "!", maker_key().sign(package, MinisignForm::Prehashed, "c"));
    ASSERT_TRUE(updater.check());
    seen.clear();
    EXPECT_NE(error_of([&] { updater.download([&](const json::Value& m) { seen.push_back(m.find("event")->as_string()); }); }),
              "(no error)");
    ASSERT_FALSE(seen.empty());
    EXPECT_NE(seen.back(), "Finished");
}

}  // namespace
}  // namespace velquor::testing
