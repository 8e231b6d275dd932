#include "shell/plugins/updater.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "fixtures/archive_builder.hpp"
#include "fixtures/error_of.hpp"
#include "fixtures/http_origin.hpp"
#include "fixtures/minisign_key.hpp"
#include "fixtures/temp_dir.hpp"
#include "fixtures/test_tls.hpp"
#include "platform/keeper/keeper_name.hpp"
#include "platform/keeper/keeper_program.hpp"
#include "shell/plugins/window_module_place.hpp"
#include "util/base64.hpp"
#include "util/error.hpp"
#include "util/json/writer.hpp"

namespace velquor::testing {
namespace {

namespace fs = std::filesystem;
using shell::plugins::Updater;
using shell::plugins::UpdaterSettings;

const std::string kElf("\x7f" "ELF", 4);

// What a program, window module or keeper of a build is made of here: enough
// to tell the builds apart.
std::string program_of(char build) { return kElf + "program " + build; }
std::string module_of(char build) { return kElf + "module " + build; }
std::string keeper_of(char build) { return kElf + "keeper " + build; }
std::string keeper_name(char build) { return platform::keeper_file_name(std::string(1, build)); }

// A tar.gz package holding `items`.
std::string package_of(const std::vector<ArchiveItem>& items) {
    TempDir scratch;
    write_test_archive(scratch / "p.tar.gz", ArchiveFormat::TarGz, items);
    return read_file(scratch / "p.tar.gz");
}

std::string build_package(char build) {
    return package_of({ArchiveItem::file("velquor", program_of(build), 0755),
                       ArchiveItem::file("velquor-window.so", module_of(build), 0755),
                       ArchiveItem::file(keeper_name(build), keeper_of(build), 0755)});
}

// An https origin with a description of version 1.0.11 for linux-x86_64 and
// its package (the three files of build B), signed by the maker's key; the
// app runs 1.0.10, build A, from bin/ beside its window module and keeper.
struct UpdaterFixture : ::testing::Test {
    TempDir dir;
    HttpOrigin origin{HttpOrigin::Scheme::Https};
    const std::string package = build_package('B');
    std::string stop_after;  // the install step after which the install is killed
    Updater updater;

    UpdaterFixture() {
        put_build('A');
        serve("1.0.11", package, test_signing_key().sign(package, MinisignForm::Prehashed, "velquor 1.0.11"));
        updater.configure(settings());
    }

    fs::path bin() const { return dir / "bin"; }

    void put_build(char build) {
        fs::remove_all(bin());
        fs::create_directories(bin());
        write_file(bin() / "velquor", program_of(build));
        write_file(bin() / "velquor-window.so", module_of(build));
        write_file(bin() / keeper_name(build), keeper_of(build));
        fs::permissions(bin() / keeper_name(build), fs::perms::owner_all);
    }

    UpdaterSettings settings() {
        UpdaterSettings s;
        s.endpoints = {origin.url("/software/velquor/{{target}}-{{arch}}/latest.json")};
        s.pubkey = base64_encode(test_signing_key().public_key_file());
        s.current_version = "1.0.10";
        s.executable = bin() / "velquor";
        s.window_module = bin() / "velquor-window.so";
        s.build = "A";
        s.download_dir = dir / "updates";
        s.ca_file = test_tls().ca_certificate;
        s.after_install_step = [this](std::string_view step) {
            if (step == stop_after) ::kill(::getpid(), SIGKILL);
        };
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

    std::set<std::string> names_in_bin() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(bin())) names.insert(e.path().filename().string());
        return names;
    }

    // The build of the program in place, that of the module it loads (the
    // first of its candidates that exists) and that of the keeper it starts
    // ('-' for none).
    std::string builds_in_place() const {
        const std::string program = read_file(bin() / "velquor");
        const std::string build(1, program.back());
        std::string builds = build + "-";
        for (const auto& module : shell::plugins::window_module_candidates(bin(), build)) {
            if (fs::exists(module)) {
                builds.back() = read_file(module).back();
                break;
            }
        }
        const std::string keeper = platform::detail::keeper_in(bin(), build, "");
        return builds + (keeper.empty() ? '-' : read_file(keeper).back());
    }
};

TEST_F(UpdaterFixture, ANewerSignedVersionIsCheckedDownloadedVerifiedAndInstalledAsAPair) {
    auto info = updater.check();
    ASSERT_TRUE(info);
    EXPECT_EQ(json::write(shell::plugins::update_info_json(*info)),
              R"({"version":"1.0.11","currentVersion":"1.0.10","date":"2025-01-02T03:04:05Z","body":"fixes"})");
    // The keeper of an earlier build, which no program here starts any more.
    write_file(bin() / keeper_name('Z'), keeper_of('Z'));
    updater.download();
    EXPECT_EQ(read_file(bin() / "velquor"), program_of('A'));  // nothing changes before install
    updater.install();
    EXPECT_EQ(read_file(bin() / "velquor"), program_of('B'));
    EXPECT_EQ(read_file(bin() / "velquor-window.so"), module_of('B'));
    EXPECT_EQ(read_file(bin() / keeper_name('B')), keeper_of('B'));
    EXPECT_EQ(builds_in_place(), "BBB");
    for (const std::string& name : {std::string("velquor"), std::string("velquor-window.so"), keeper_name('B')}) {
        struct stat st {};
        ASSERT_EQ(::stat((bin() / name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0755u) << name;
    }
    // Nothing unpacked or kept stays behind, nor the keeper of an earlier
    // build; the running program's own keeper stays, as it starts that
    // program's runs until it is restarted.
    EXPECT_EQ(names_in_bin(),
              (std::set<std::string>{"velquor", "velquor-window.so", keeper_name('A'), keeper_name('B')}));
    EXPECT_EQ(read_file(bin() / keeper_name('A')), keeper_of('A'));
    EXPECT_FALSE(fs::exists(dir / "updates" / "velquor-1.0.11"));
    EXPECT_EQ(error_of([&] { updater.install(); }), "there is no verified update to install: download one first");
}

// A kill after any step of the install leaves a program beside a module and
// a keeper of its own build, and the next install finishes the job.
TEST_F(UpdaterFixture, AKillDuringTheInstallLeavesAProgramThatStartsWithItsOwnBuild) {
    struct Case {
        const char* step;
        std::string builds;  // of the program in place, the module it loads and the keeper it starts
        char usual_module;   // what velquor-window.so holds
    } cases[] = {
        {"unpacked", "AAA", 'A'},
        {"keeper", "AAA", 'A'},
        {"kept", "AAA", 'A'},
        {"module", "AAA", 'B'},
        {"program", "BBB", 'B'},
    };
    // A forked child must not load a library while another thread may hold
    // the loader's lock: a first install here loads what installs use.
    ASSERT_TRUE(updater.check());
    updater.download();
    updater.install();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        put_build('A');
        ASSERT_TRUE(updater.check());
        updater.download();
        stop_after = c.step;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            try {
                updater.install();
            } catch (...) {
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the install ran past " << c.step;
        stop_after.clear();
        EXPECT_EQ(builds_in_place(), c.builds);
        EXPECT_EQ(read_file(bin() / "velquor-window.so").back(), c.usual_module);

        updater.install();
        EXPECT_EQ(builds_in_place(), "BBB");
        EXPECT_EQ(names_in_bin(),
                  (std::set<std::string>{"velquor", "velquor-window.so", keeper_name('A'), keeper_name('B')}));
    }
}

// The signature is checked again at install: bytes changed on disk after the
// download are not installed.
TEST_F(UpdaterFixture, AnInstallRechecksTheSignatureOfTheDownloadedFile) {
    ASSERT_TRUE(updater.check());
    updater.download();
    write_file(dir / "updates" / "velquor-1.0.11", build_package('C'));
    EXPECT_EQ(error_of([&] { updater.install(); }).rfind("the update's signature is not valid", 0), 0u);
    EXPECT_EQ(read_file(bin() / "velquor"), program_of('A'));
    EXPECT_EQ(read_file(bin() / "velquor-window.so"), module_of('A'));
    EXPECT_EQ(names_in_bin(), (std::set<std::string>{"velquor", "velquor-window.so", keeper_name('A')}));
}

// A signed package that is not exactly the program, its module and its
// keeper changes nothing, says what it held, and is not kept for another try.
TEST_F(UpdaterFixture, APackageThatIsNotTheThreeProgramsIsNotInstalled) {
    const std::string not_three =
        "the update package does not hold exactly the program, its window module and its keeper: it holds ";
    const std::string not_program = "the update package is not a program for this system";
    const auto program = ArchiveItem::file("velquor", program_of('B'), 0755);
    const auto module = ArchiveItem::file("velquor-window.so", module_of('B'), 0755);
    const auto keeper = ArchiveItem::file(keeper_name('B'), keeper_of('B'), 0755);
    std::vector<ArchiveItem> many{program, module, keeper};
    for (int i = 0; i < 10; ++i) many.push_back(ArchiveItem::file("f" + std::to_string(i), "x"));
    struct Case {
        const char* what;
        std::string body;
        std::string text;  // the whole message, or its start where it ends in the system's words
        bool whole;
    } cases[] = {
        {"the program alone", package_of({program}), not_three + "velquor", true},
        {"the program and its module, no keeper", package_of({program, module}),
         not_three + "velquor, velquor-window.so", true},
        {"another file for the keeper", package_of({program, module, ArchiveItem::file("extra", "x")}),
         not_three + "extra, velquor, velquor-window.so", true},
        {"a fourth file", package_of({program, module, keeper, ArchiveItem::file("extra", "x")}),
         not_three + "extra, velquor, velquor-keeper-B, velquor-window.so", true},
        {"two keepers", package_of({program, module, keeper, ArchiveItem::file(keeper_name('C'), keeper_of('C'))}),
         not_three + "velquor, velquor-keeper-B, velquor-keeper-C, velquor-window.so", true},
        {"a keeper of no build", package_of({program, module, ArchiveItem::file("velquor-keeper-", keeper_of('B'))}),
         not_three + "velquor, velquor-keeper-, velquor-window.so", true},
        {"a name that climbs out",
         package_of({program, keeper, ArchiveItem::file("../velquor-window.so", module_of('B'))}),
         not_three + "../velquor-window.so, velquor, velquor-keeper-B", true},
        {"the three in a folder",
         package_of({ArchiveItem::folder("p/"), ArchiveItem::file("p/velquor", program_of('B')),
                     ArchiveItem::file("p/velquor-window.so", module_of('B')),
                     ArchiveItem::file("p/" + keeper_name('B'), keeper_of('B'))}),
         not_three + "p", true},
        {"many files", package_of(many), not_three + "f0, f1, f2, f3, f4, f5, f6, f7 and 5 more", true},
        {"nothing", package_of({ArchiveItem::folder("./")}), not_three + "nothing", true},
        {"a module that is a link", package_of({program, ArchiveItem::symlink("velquor-window.so", "velquor"), keeper}),
         not_program, true},
        {"a keeper that is a link", package_of({program, module, ArchiveItem::symlink(keeper_name('B'), "velquor")}),
         not_program, true},
        {"a script, not a program",
         package_of({ArchiveItem::file("velquor", "#!/bin/sh\necho hi\n"), module, keeper}), not_program, true},
        {"a keeper that is a script",
         package_of({program, module, ArchiveItem::file(keeper_name('B'), "#!/bin/sh\necho hi\n")}), not_program,
         true},
        {"not an archive", program_of('B'), "the update package cannot be unpacked", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        serve("1.0.12", c.body, test_signing_key().sign(c.body, MinisignForm::Prehashed, "c"));
        ASSERT_TRUE(updater.check());
        updater.download();
        ASSERT_TRUE(fs::exists(dir / "updates" / "velquor-1.0.12"));
        const std::string error = error_of([&] { updater.install(); });
        if (c.whole) {
            EXPECT_EQ(error, c.text);
        } else {
            EXPECT_EQ(error.rfind(c.text, 0), 0u) << error;
        }
        EXPECT_EQ(read_file(bin() / "velquor"), program_of('A'));
        EXPECT_EQ(read_file(bin() / "velquor-window.so"), module_of('A'));
        EXPECT_EQ(names_in_bin(), (std::set<std::string>{"velquor", "velquor-window.so", keeper_name('A')}));
        EXPECT_FALSE(fs::exists(dir / "velquor-window.so"));
        EXPECT_FALSE(fs::exists(dir / "updates" / "velquor-1.0.12")) << "the unusable package is kept";
        EXPECT_EQ(error_of([&] { updater.install(); }), "there is no verified update to install: download one first");
    }
}

// A package made as `tar czf p.tar.gz -C dir .` names its files "./velquor",
// "./velquor-window.so" and "./velquor-keeper-<build>", after the folder "./"
// itself.
TEST_F(UpdaterFixture, APackageOfTheFolderItselfIsTheThreePrograms) {
    TempDir made;
    fs::create_directories(made / "files");
    write_file(made / "files" / "velquor", program_of('B'));
    write_file(made / "files" / "velquor-window.so", module_of('B'));
    write_file(made / "files" / keeper_name('B'), keeper_of('B'));
    const std::string tar = "tar czf '" + (made / "p.tar.gz").string() + "' -C '" + (made / "files").string() + "' .";
    ASSERT_EQ(std::system(tar.c_str()), 0) << tar;
    const std::string body = read_file(made / "p.tar.gz");
    serve("1.0.11", body, test_signing_key().sign(body, MinisignForm::Prehashed, "c"));
    ASSERT_TRUE(updater.check());
    updater.download();
    updater.install();
    EXPECT_EQ(builds_in_place(), "BBB");
    EXPECT_EQ(names_in_bin(),
              (std::set<std::string>{"velquor", "velquor-window.so", keeper_name('A'), keeper_name('B')}));
}

TEST_F(UpdaterFixture, NothingIsInstalledThatTheMakersKeyDidNotSign) {
    struct Case {
        const char* what;
        std::string body;
        std::string signature;
        std::string text;
    } cases[] = {
        {"bytes changed after signing", package + "!", test_signing_key().sign(package, MinisignForm::Prehashed, "c"),
         "the update's signature is not valid"},
        {"signed by another key", package, MinisignKey().sign(package, MinisignForm::Prehashed, "c"),
         "the update's signature is not valid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        serve("1.0.12", c.body, c.signature);
        ASSERT_TRUE(updater.check());
        EXPECT_EQ(error_of([&] { updater.download(); }).rfind(c.text, 0), 0u);
        EXPECT_EQ(error_of([&] { updater.install(); }), "there is no verified update to install: download one first");
        EXPECT_EQ(read_file(bin() / "velquor"), program_of('A'));
        EXPECT_FALSE(fs::exists(dir / "updates" / "velquor-1.0.12"));
        EXPECT_FALSE(fs::exists(dir / "updates" / "velquor-1.0.12.part"));
    }
}

TEST_F(UpdaterFixture, NoUpdateWhenTheDescriptionIsNotNewerOrTheServerHasNone) {
    serve("1.0.10", package, test_signing_key().sign(package, MinisignForm::Prehashed, "c"));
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
    EXPECT_EQ(read_file(bin() / "velquor"), program_of('A'));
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
    serve("1.0.12", package + "!", test_signing_key().sign(package, MinisignForm::Prehashed, "c"));
    ASSERT_TRUE(updater.check());
    seen.clear();
    EXPECT_NE(error_of([&] { updater.download([&](const json::Value& m) { seen.push_back(m.find("event")->as_string()); }); }),
              "(no error)");
    ASSERT_FALSE(seen.empty());
    EXPECT_NE(seen.back(), "Finished");
}

}  // namespace
}  // namespace velquor::testing
