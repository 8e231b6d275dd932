#include "shell/plugins/updater.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/file.h>
#include <fcntl.h>
#include <elf.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "fixtures/archive_builder.hpp"
#include "fixtures/error_of.hpp"
#include "fixtures/eventually.hpp"
#include "fixtures/http_origin.hpp"
#include "fixtures/minisign_key.hpp"
#include "fixtures/patched_bytes.hpp"
#include "fixtures/temp_dir.hpp"
#include "fixtures/test_tls.hpp"
#include "platform/keeper/keeper_name.hpp"
#include "platform/keeper/keeper_program.hpp"
#include "shell/plugins/update_package_checks.hpp"
#include "shell/plugins/update_record.hpp"
#include "shell/plugins/update_watch.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "util/unique_fd.hpp"
#include "shell/plugins/window_module_place.hpp"
#include "util/base64.hpp"
#include "util/error.hpp"
#include "util/json/writer.hpp"

namespace velquor::testing {
namespace {

namespace fs = std::filesystem;
using shell::plugins::Updater;
using shell::plugins::UpdaterSettings;

// The versions of the made-up builds: the running one is A.
std::string version_of_build(char build) {
    switch (build) {
        case 'A': return "1.0.10";
        case 'B': return "1.0.11";
        case 'C': return "1.0.12";
        default: return "1.0.9";
    }
}
// "1.0.11-Release": the builds are of one kind, told apart by their version.
std::string build_name(char build) { return version_of_build(build) + "-Release"; }

// Real files of this system: a position-independent program that answers
// --version and runs the program's self-check as its file's end says, window
// modules of builds 1.0.10 and 1.0.11 and the static keeper.
const std::string& real_program() {
    static const std::string bytes = read_file(VELQUOR_FIXTURE_PROGRAMS_DIR "/version_answer");
    return bytes;
}
const std::string& real_module(char build) {
    static const std::string a = read_file(VELQUOR_FAKE_WINDOW_MODULE_1_0_10);
    static const std::string b = read_file(VELQUOR_FAKE_WINDOW_MODULE_1_0_11);
    return build == 'B' ? b : a;
}
const std::string& real_keeper() {
    static const std::string bytes = read_file(platform::keeper_program());
    return bytes;
}

// What a program, window module or keeper of a build is made of here: the
// real file, its last byte the build; the program answers `answer`, by
// default its build's own version, after doing what `also` says
// (version_answer.cpp).
std::string program_of(char build, const std::string& answer, const std::string& also = "") {
    return real_program() + "\n@build " + build_name(build) + "\n@answer " + answer + "\n" +
           (also.empty() ? "" : "@also " + also + "\n") + build;
}
std::string program_of(char build) { return program_of(build, "velquor " + version_of_build(build)); }
// A small real program in its place, for packages refused before their
// program runs.
std::string small_program_of(char build) { return read_file("/bin/true") + "\nprogram " + build; }
std::string module_of(char build) { return real_module(build) + "\nmodule " + build; }
std::string keeper_of(char build) { return real_keeper() + "\nkeeper " + build; }
std::string keeper_name(char build) { return platform::keeper_file_name(build_name(build)); }

// An ELF file with byte `at` of its identification, or its 16-bit machine
// number, changed.
std::string with_ident(std::string elf, std::size_t at, char value) {
    elf[at] = value;
    return elf;
}
std::string for_machine(std::string elf, std::uint16_t machine) {
    elf[18] = static_cast<char>(machine & 0xff);
    elf[19] = static_cast<char>(machine >> 8);
    return elf;
}
constexpr std::uint16_t kAarch64 = 183;

// The file cut short, its header whole: a quarter of it (the fake module's
// code sits past its first quarter, its debug sections in its second half).
std::string cut(const std::string& file) { return file.substr(0, file.size() / 4); }

// A tar.gz package holding `items`.
std::string package_of(const std::vector<ArchiveItem>& items) {
    TempDir scratch;
    write_test_archive(scratch / "p.tar.gz", ArchiveFormat::TarGz, items);
    return read_file(scratch / "p.tar.gz");
}

// A package of far more entries than three files, each small.
std::string many_entries() {
    std::vector<ArchiveItem> items;
    for (int i = 0; i < 100000; ++i) items.push_back(ArchiveItem::file("f" + std::to_string(i), ""));
    return package_of(items);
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
    TempDir lock_dir;

    void put_build(char build) {
        fs::remove_all(bin());
        fs::create_directories(bin());
        write_build(build);
    }

    void write_build(char build) {
        write_file(bin() / "velquor", small_program_of(build));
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
        s.build = build_name('A');
        // Well above what the three real files here add up to.
        s.max_unpacked_bytes = 64ull << 20;
        s.download_dir = dir / "updates";
        s.lock_folder = lock_dir.path();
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

    // What an install of B beside a running A leaves: B's three, and A's
    // program, module and keeper, kept until B's first start confirms it.
    static std::set<std::string> installed_names() {
        return {"velquor", "velquor-window.so", keeper_name('B'), "velquor." + build_name('A'),
                "velquor-window.so." + build_name('A'), keeper_name('A'), ".velquor-update"};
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
        const std::string build = build_name(program.back());
        std::string builds = std::string(1, program.back()) + "-";
        for (const auto& module : shell::plugins::window_module_candidates(bin(), build)) {
            if (fs::exists(module)) {
                builds.back() = read_file(module).back();
                break;
            }
        }
        const std::string keeper = platform::keeper_in(bin(), build, "");
        return builds + (keeper.empty() ? '-' : read_file(keeper).back());
    }
};

TEST_F(UpdaterFixture, ANewerSignedVersionIsCheckedDownloadedVerifiedAndInstalledAsAPair) {
    auto info = updater.check();
    ASSERT_TRUE(info);
    EXPECT_EQ(json::write(shell::plugins::update_info_json(*info)),
              R"({"version":"1.0.11","currentVersion":"1.0.10","date":"2025-01-02T03:04:05Z","body":"fixes"})");
    // The keeper of an earlier build, which no program here starts any more,
    // and files named like what a build keeps, though no record names them.
    write_file(bin() / keeper_name('Z'), keeper_of('Z'));
    write_file(bin() / ("velquor." + build_name('Z')), small_program_of('Z'));
    write_file(bin() / ("velquor-window.so." + build_name('Z')), module_of('Z'));
    updater.download();
    EXPECT_EQ(read_file(bin() / "velquor"), small_program_of('A'));  // nothing changes before install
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
    // Nothing unpacked stays behind, nor an earlier build's keeper; the
    // running build's program, module and keeper stay, its keeper starting
    // that program's runs until it is restarted, the three put back if B's
    // first start fails. Files no record names, however they look, stay.
    std::set<std::string> expected = installed_names();
    expected.insert({"velquor." + build_name('Z'), "velquor-window.so." + build_name('Z')});
    EXPECT_EQ(names_in_bin(), expected);
    EXPECT_EQ(read_file(bin() / ("velquor." + build_name('A'))), small_program_of('A'));
    EXPECT_EQ(read_file(bin() / ("velquor-window.so." + build_name('A'))), module_of('A'));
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
        EXPECT_EQ(names_in_bin(), installed_names());
    }
}

// The signature is checked again at install: bytes changed on disk after the
// download are not installed.
TEST_F(UpdaterFixture, AnInstallRechecksTheSignatureOfTheDownloadedFile) {
    ASSERT_TRUE(updater.check());
    updater.download();
    write_file(dir / "updates" / "velquor-1.0.11", build_package('C'));
    EXPECT_EQ(error_of([&] { updater.install(); }).rfind("the update's signature is not valid", 0), 0u);
    EXPECT_EQ(read_file(bin() / "velquor"), small_program_of('A'));
    EXPECT_EQ(read_file(bin() / "velquor-window.so"), module_of('A'));
    EXPECT_EQ(names_in_bin(), (std::set<std::string>{"velquor", "velquor-window.so", keeper_name('A')}));
}

// A signed package that is not exactly the program, its module and its
// keeper of the version offered, all three for this system, changes nothing,
// says which file is wrong and why, is not kept for another try and is not
// downloaded again.
TEST_F(UpdaterFixture, APackageThatIsNotTheThreeProgramsIsNotInstalled) {
    const std::string not_three =
        "the update package does not hold exactly the program, its window module and its keeper: it holds ";
    const std::string not_program = "the update package is not a program for this system: ";
    const std::string not_offered = "the update package is not version 1.0.11: ";
    const std::string not_here = "the update package does not run here: ";
    const std::string b_keeper = keeper_name('B');
    // Only packages whose program runs hold the whole one.
    const auto program = ArchiveItem::file("velquor", small_program_of('B'), 0755);
    const auto checked = ArchiveItem::file("velquor", program_of('B'), 0755);
    const auto module = ArchiveItem::file("velquor-window.so", module_of('B'), 0755);
    const auto keeper = ArchiveItem::file(b_keeper, keeper_of('B'), 0755);
    std::vector<ArchiveItem> many{program, module, keeper};
    for (int i = 0; i < 10; ++i) many.push_back(ArchiveItem::file("f" + std::to_string(i), "x"));
    const std::string another_processor = " is for another processor (machine 183, this one is " +
                                          std::to_string(static_cast<unsigned char>(small_program_of('B')[18])) + ")";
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
        {"the program twice", package_of({program, module, keeper, program}),
         not_three + "velquor (twice), " + b_keeper + ", velquor-window.so", true},
        {"the program twice, once under the folder's name",
         package_of({program, module, keeper, ArchiveItem::file("./velquor", small_program_of('B'), 0755)}),
         not_three + "velquor (twice), " + b_keeper + ", velquor-window.so", true},
        {"a fourth file", package_of({program, module, keeper, ArchiveItem::file("extra", "x")}),
         not_three + "extra, velquor, " + b_keeper + ", velquor-window.so", true},
        {"two keepers", package_of({program, module, keeper, ArchiveItem::file(keeper_name('C'), keeper_of('C'))}),
         not_three + "velquor, " + b_keeper + ", velquor-keeper-1.0.12-Release, velquor-window.so", true},
        {"a keeper of no build", package_of({program, module, ArchiveItem::file("velquor-keeper-", keeper_of('B'))}),
         not_three + "velquor, velquor-keeper-, velquor-window.so", true},
        {"a name that climbs out",
         package_of({program, keeper, ArchiveItem::file("../velquor-window.so", module_of('B'))}),
         not_three + "../velquor-window.so, velquor, " + b_keeper, true},
        {"the three in a folder",
         package_of({ArchiveItem::folder("p/"), ArchiveItem::file("p/velquor", small_program_of('B')),
                     ArchiveItem::file("p/velquor-window.so", module_of('B')),
                     ArchiveItem::file("p/" + b_keeper, keeper_of('B'))}),
         not_three + "p/, p/velquor, p/" + b_keeper + ", p/velquor-window.so", true},
        {"a file of an absolute name", package_of({program, module, keeper, ArchiveItem::file("/tmp/x", "x")}),
         not_three + "/tmp/x, velquor, " + b_keeper + ", velquor-window.so", true},
        {"100,000 entries", many_entries(), "the update package cannot be unpacked (the archive holds more than 16 entries)",
         true},
        {"many files", package_of(many), not_three + "f0, f1, f2, f3, f4, f5, f6, f7 and 5 more", true},
        {"nothing", package_of({ArchiveItem::folder("./")}), not_three + "nothing", true},
        {"a module that is a link", package_of({program, ArchiveItem::symlink("velquor-window.so", "velquor"), keeper}),
         not_three + "velquor, " + b_keeper + ", velquor-window.so (a link to velquor)", true},
        {"a keeper that is a link", package_of({program, module, ArchiveItem::symlink(b_keeper, "velquor")}),
         not_three + "velquor, " + b_keeper + " (a link to velquor), velquor-window.so", true},
        {"a module that is a hard link to the program",
         package_of({program, ArchiveItem::hardlink("velquor-window.so", "velquor"), keeper}),
         not_three + "velquor, " + b_keeper + ", velquor-window.so (a hard link to velquor)", true},
        {"a keeper that is a hard link to the program",
         package_of({program, module, ArchiveItem::hardlink(b_keeper, "velquor")}),
         not_three + "velquor, " + b_keeper + " (a hard link to velquor), velquor-window.so", true},
        {"a script, not a program",
         package_of({ArchiveItem::file("velquor", "#!/bin/sh\necho hi\n"), module, keeper}),
         not_program + "velquor is not an ELF file", true},
        {"a keeper that is a script",
         package_of({program, module, ArchiveItem::file(b_keeper, "#!/bin/sh\necho hi\n")}),
         not_program + b_keeper + " is not an ELF file", true},
        {"a program for another machine",
         package_of({ArchiveItem::file("velquor", for_machine(small_program_of('B'), kAarch64)), module, keeper}),
         not_program + "velquor" + another_processor, true},
        {"a module for another machine",
         package_of({program, ArchiveItem::file("velquor-window.so", for_machine(module_of('B'), kAarch64)), keeper}),
         not_program + "velquor-window.so" + another_processor, true},
        {"a 32-bit keeper",
         package_of({program, module, ArchiveItem::file(b_keeper, with_ident(keeper_of('B'), EI_CLASS, ELFCLASS32))}),
         not_program + b_keeper + " is not a 64-bit file", true},
        {"a program of the other byte order",
         package_of({ArchiveItem::file("velquor", with_ident(small_program_of('B'), EI_DATA, ELFDATA2MSB)), module, keeper}),
         not_program + "velquor is of another byte order", true},
        {"the program as the module",
         package_of({program, ArchiveItem::file("velquor-window.so", small_program_of('B')), keeper}),
         not_program + "velquor-window.so is not a shared library", true},
        {"the module as the program", package_of({ArchiveItem::file("velquor", module_of('B')), module, keeper}),
         not_program + "velquor is not an executable", true},
        {"the module as the keeper", package_of({program, module, ArchiveItem::file(b_keeper, module_of('B'))}),
         not_program + b_keeper + " is not an executable", true},
        {"a keeper named for the running build",
         package_of({program, module, ArchiveItem::file(keeper_name('A'), keeper_of('B'))}),
         not_offered + "its keeper is " + keeper_name('A'), true},
        {"a keeper named for another version",
         package_of({program, module, ArchiveItem::file("velquor-keeper-9.9.9-Release", keeper_of('B'))}),
         not_offered + "its keeper is velquor-keeper-9.9.9-Release", true},
        {"a keeper named for a version the offered one begins",
         package_of({program, module, ArchiveItem::file("velquor-keeper-1.0.110-Release", keeper_of('B'))}),
         not_offered + "its keeper is velquor-keeper-1.0.110-Release", true},
        {"a keeper of another kind of build",
         package_of({program, module, ArchiveItem::file("velquor-keeper-1.0.11-Debug", keeper_of('B'))}),
         "the update package is not a Release build: its keeper is velquor-keeper-1.0.11-Debug", true},
        {"the running build's files offered as newer",
         package_of({ArchiveItem::file("velquor", small_program_of('A')), ArchiveItem::file("velquor-window.so", module_of('A')),
                     ArchiveItem::file(keeper_name('A'), keeper_of('A'))}),
         not_offered + "its keeper is " + keeper_name('A'), true},
        {"a program of another version",
         package_of({ArchiveItem::file("velquor", program_of('B', "velquor 1.0.10")), module, keeper}),
         not_offered + "its program answers \"velquor 1.0.10\"", true},
        {"a program of another name",
         package_of({ArchiveItem::file("velquor", program_of('B', "other 1.0.11")), module, keeper}),
         not_offered + "its program answers \"other 1.0.11\"", true},
        {"a program answering a version the offered one begins",
         package_of({ArchiveItem::file("velquor", program_of('B', "velquor 1.0.110")), module, keeper}),
         not_offered + "its program answers \"velquor 1.0.110\"", true},
        {"a module of another build", package_of({checked, ArchiveItem::file("velquor-window.so", module_of('A')), keeper}),
         not_here + "the window module cannot be loaded: velquor-window.so: built for 1.0.10-Release, this program is "
                    "1.0.11-Release",
         true},
        {"a module needing a library this machine lacks",
         package_of({checked, ArchiveItem::file("velquor-window.so", with_text(module_of('B'), "libc.so.6", "libQ.so.6")),
                     keeper}),
         not_here + "the window module cannot be loaded: libQ.so.6: cannot open shared object file: No such file or "
                    "directory",
         true},
        {"a module cut short", package_of({checked, ArchiveItem::file("velquor-window.so", cut(module_of('B'))), keeper}),
         not_here, false},
        {"a program missing a library it opens when needed",
         package_of({ArchiveItem::file("velquor", with_text(program_of('B'), "libglib-2.0.so.0", "libglib-2.0.so.9")),
                     module, keeper}),
         not_here + "a library it opens when needed cannot be loaded: libglib-2.0.so.9: cannot open shared object file: "
                    "No such file or directory",
         true},
        // Linked to find its functions at load, the program fails its check
        // at once; else only a later start would meet the missing one.
        {"a program with an import this machine lacks",
         package_of({ArchiveItem::file("velquor", with_text(program_of('B'), "openpty", "openptz")), module, keeper}),
         not_here + "velquor: symbol lookup error: velquor: undefined symbol: openptz", false},
        {"a keeper cut short", package_of({checked, module, ArchiveItem::file(b_keeper, cut(keeper_of('B')))}),
         not_here + "its keeper " + b_keeper + " does not run a program: ", false},
        {"a keeper that never starts the program",
         package_of({checked, module,
                     ArchiveItem::file(b_keeper, read_file(VELQUOR_FIXTURE_PROGRAMS_DIR "/never_answers"))}),
         not_here + "its keeper " + b_keeper + " does not run a program: it did not start the program within 10 s",
         true},
        {"a program answering another version through its keeper",
         package_of({ArchiveItem::file("velquor", program_of('B', "velquor 1.0.11", "version velquor 1.0.10")), module,
                     keeper}),
         not_here + "its keeper " + b_keeper + " does not run a program: the program it started answered \"velquor 1.0.10\"",
         true},
        {"a keeper that ends at once", package_of({checked, module, ArchiveItem::file(b_keeper, read_file("/bin/true"))}),
         not_here + "its keeper " + b_keeper +
             " does not run a program: cannot start a program through it (Input/output error (os error 5))",
         true},
        {"files that unpack to more than allowed",
         package_of({program, module, ArchiveItem::file(b_keeper, keeper_of('B') + std::string(65u << 20, '\0'))}),
         "the update package cannot be unpacked (the archive unpacks to more than 67108864 bytes)", true},
        {"not an archive", small_program_of('B'), "the update package cannot be unpacked", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put_build('A');  // whatever a row that failed left
        const std::string signature = test_signing_key().sign(c.body, MinisignForm::Prehashed, "c");
        serve("1.0.11", c.body, signature);
        ASSERT_TRUE(updater.check());
        updater.download();
        ASSERT_TRUE(fs::exists(dir / "updates" / "velquor-1.0.11"));
        const std::string error = error_of([&] { updater.install(); });
        if (c.whole) {
            EXPECT_EQ(error, c.text);
        } else {
            EXPECT_EQ(error.rfind(c.text, 0), 0u) << error;
        }
        EXPECT_EQ(read_file(bin() / "velquor"), small_program_of('A'));
        EXPECT_EQ(read_file(bin() / "velquor-window.so"), module_of('A'));
        EXPECT_EQ(names_in_bin(), (std::set<std::string>{"velquor", "velquor-window.so", keeper_name('A')}));
        EXPECT_FALSE(fs::exists(dir / "velquor-window.so"));
        EXPECT_FALSE(fs::exists(dir / "updates" / "velquor-1.0.11")) << "the unusable package is kept";
        EXPECT_EQ(error_of([&] { updater.install(); }), "there is no verified update to install: download one first");
        // Offered again, it is not fetched again.
        const std::size_t requests = origin.request_count();
        ASSERT_TRUE(updater.check());
        EXPECT_EQ(error_of([&] { updater.download(); }),
                  "the update 1.0.11 was refused and is not downloaded again (" + error + ")");
        EXPECT_EQ(origin.request_count(), requests + 1) << "only the description is fetched";
    }
    // The maker's mended package of that version installs.
    serve("1.0.11", package, test_signing_key().sign(package, MinisignForm::Prehashed, "velquor 1.0.11"));
    ASSERT_TRUE(updater.check());
    updater.download();
    updater.install();
    EXPECT_EQ(builds_in_place(), "BBB");
}

// A failure of this machine or of this moment keeps the verified package for
// another try; only one of the package refuses it.
TEST(UpdateFailureClasses, TheMachinesAndTheMomentsErrorsAreNotThePackages) {
    using shell::plugins::update_detail::FailureOf;
    using shell::plugins::update_detail::start_failure_of;
    using shell::plugins::update_detail::unpack_failure_of;
    struct Case {
        const char* what;
        FailureOf (*classed)(int);
        std::vector<int> machine;
        std::vector<int> package;
    } cases[] = {
        {"unpacking", unpack_failure_of,
         {ENOSPC, EDQUOT, EIO, EROFS, EFBIG, EMFILE, ENFILE, ENOMEM, EAGAIN, EACCES, EPERM},
         {EINVAL, EILSEQ, ENAMETOOLONG, ELOOP, EEXIST, EISDIR, ENOTDIR}},
        {"starting the check", start_failure_of, {ETXTBSY, EMFILE, ENFILE, ENOMEM, EAGAIN},
         {ENOEXEC, ENOENT, ELIBBAD, EISDIR}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (int err : c.machine) EXPECT_EQ(c.classed(err), FailureOf::Machine) << std::strerror(err);
        for (int err : c.package) EXPECT_EQ(c.classed(err), FailureOf::Package) << std::strerror(err);
    }
}

// A file of the package that has a second name is refused, whatever it holds.
TEST(UpdatePackageFiles, AFileWithASecondLinkIsRefused) {
    using shell::plugins::update_detail::FileUse;
    using shell::plugins::update_detail::ready_package_file;
    TempDir dir;
    write_file(dir / "velquor", program_of('B'));
    ASSERT_EQ(::link((dir / "velquor").c_str(), (dir / "elsewhere").c_str()), 0);
    EXPECT_EQ(error_of([&] { ready_package_file(dir / "velquor", FileUse::Run); }),
              "the update package is not a program for this system: velquor has 2 links");
    fs::remove(dir / "elsewhere");
    ready_package_file(dir / "velquor", FileUse::Run);
    EXPECT_EQ(fs::status(dir / "velquor").permissions() & fs::perms::all, static_cast<fs::perms>(0755));
}

// A program that does not answer in its time is stopped and not installed.
TEST_F(UpdaterFixture, AProgramThatDoesNotAnswerItsVersionIsNotInstalled) {
    UpdaterSettings s = settings();
    s.self_check_limit = std::chrono::milliseconds(200);
    updater.configure(s);
    const std::string body = package_of({ArchiveItem::file("velquor", program_of('B', "(silent)"), 0755),
                                         ArchiveItem::file("velquor-window.so", module_of('B'), 0755),
                                         ArchiveItem::file(keeper_name('B'), keeper_of('B'), 0755)});
    serve("1.0.11", body, test_signing_key().sign(body, MinisignForm::Prehashed, "c"));
    ASSERT_TRUE(updater.check());
    updater.download();
    EXPECT_EQ(error_of([&] { updater.install(); }),
              "the update package does not run here: its self-check did not end within 200 ms");
    EXPECT_EQ(builds_in_place(), "AAA");
    EXPECT_EQ(names_in_bin(), (std::set<std::string>{"velquor", "velquor-window.so", keeper_name('A')}));
}

// What `said` returns, run in a forked child that then ends.
std::string said_in_child(const std::function<std::string()>& said) {
    int report[2];
    if (::pipe(report) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        const std::string text = said();
        (void)!::write(report[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(report[1]);
    std::string text;
    char buf[512];
    for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(report[0]);
    int status = 0;
    if (child > 0) ::waitpid(child, &status, 0);
    return text;
}

bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

pid_t pid_in(const fs::path& file) { return static_cast<pid_t>(std::stol(read_file(file))); }

// A child of the check that leaves its session and group is ended with the
// check, and with the app when the app is killed during the check.
TEST_F(UpdaterFixture, WhatTheCheckStartsEndsWithItAndWithTheApp) {
    const fs::path stray = dir / "stray.pid";
    const auto package_with = [&](const std::string& answer) {
        return package_of({ArchiveItem::file("velquor", program_of('B', answer, "setsid " + stray.string()), 0755),
                           ArchiveItem::file("velquor-window.so", module_of('B'), 0755),
                           ArchiveItem::file(keeper_name('B'), keeper_of('B'), 0755)});
    };
    const auto offer = [&](const std::string& body) {
        serve("1.0.11", body, test_signing_key().sign(body, MinisignForm::Prehashed, "c"));
        ASSERT_TRUE(updater.check());
        updater.download();
    };
    // One that outlived what should end it is ended here, not left running.
    const auto end_stray = [&] {
        if (fs::exists(stray) && !process_gone(pid_in(stray))) ::kill(pid_in(stray), SIGKILL);
    };
    offer(package_with("velquor 1.0.11"));
    updater.install();
    EXPECT_EQ(builds_in_place(), "BBB");
    EXPECT_TRUE(process_gone(pid_in(stray))) << "the check's child outlived it";
    end_stray();

    // The app is killed while its check runs (the package's program never
    // answers); a forked child stands for the app.
    put_build('A');
    fs::remove(stray);
    offer(package_with("(silent)"));
    const pid_t app = ::fork();
    ASSERT_GE(app, 0);
    if (app == 0) {
        try {
            updater.install();
        } catch (...) {
        }
        ::_exit(0);
    }
    const bool started = eventually([&] { return fs::exists(stray); });
    ASSERT_EQ(::kill(app, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(app, &status, 0), app);
    ASSERT_TRUE(started) << "the check never started its child";
    EXPECT_TRUE(eventually([&] { return process_gone(pid_in(stray)); })) << "the check's child outlived the app";
    end_stray();
    EXPECT_EQ(builds_in_place(), "AAA");
}

// The check runs with none of the user's variables, a HOME and TMPDIR of its
// own and its working folder outside the program's, all gone afterwards.
TEST_F(UpdaterFixture, TheCheckSeesNoneOfTheUsersVariablesAndLeavesNothing) {
    const fs::path report = dir / "report.txt";
    const fs::path user_home = dir / "user-home";
    fs::create_directories(user_home);
    struct Variable {
        const char* name;
        std::optional<std::string> was;
    };
    std::vector<Variable> variables;
    for (const auto& [name, value] : {std::pair<const char*, std::string>{"HOME", user_home.string()},
                                      {"VELQUOR_USER_SECRET", "vault key"},
                                      {"DISPLAY", ":0"},
                                      {"XDG_DATA_HOME", (user_home / "data").string()}}) {
        const char* was = std::getenv(name);
        variables.push_back({name, was ? std::optional<std::string>(was) : std::nullopt});
        ::setenv(name, value.c_str(), 1);
    }
    const auto restore = [&] {
        for (const auto& v : variables) v.was ? (void)::setenv(v.name, v.was->c_str(), 1) : (void)::unsetenv(v.name);
    };
    const std::string body =
        package_of({ArchiveItem::file("velquor", program_of('B', "velquor 1.0.11", "report " + report.string()), 0755),
                    ArchiveItem::file("velquor-window.so", module_of('B'), 0755),
                    ArchiveItem::file(keeper_name('B'), keeper_of('B'), 0755)});
    serve("1.0.11", body, test_signing_key().sign(body, MinisignForm::Prehashed, "c"));
    ASSERT_TRUE(updater.check());
    updater.download();
    const std::string installed = error_of([&] { updater.install(); });
    restore();
    EXPECT_EQ(installed, "(no error)");
    EXPECT_EQ(builds_in_place(), "BBB");

    const std::set<std::string> may_see{"PATH", "HOME", "TMPDIR", "LD_LIBRARY_PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS",
                                        "LSAN_OPTIONS"};
    std::map<std::string, std::string> where;
    std::istringstream lines(read_file(report));
    for (std::string line; std::getline(lines, line);) {
        const std::string key = line.substr(0, line.find(' '));
        const std::string value = line.substr(key.size() + 1);
        if (key == "env") {
            EXPECT_TRUE(may_see.contains(value)) << "the check saw " << value;
        } else {
            where[key] = value;
        }
    }
    ASSERT_EQ(where.size(), 3u) << read_file(report);
    for (const auto& [what, place] : where) {
        SCOPED_TRACE(what);
        const fs::path path(place);
        ASSERT_TRUE(path.is_absolute()) << place;
        EXPECT_NE(path.lexically_relative(bin()).string().rfind("..", 0), std::string::npos) << "inside the program's folder";
        EXPECT_NE(path.lexically_relative(user_home).string().rfind("..", 0), std::string::npos) << "in the user's home";
        EXPECT_FALSE(fs::exists(path)) << "left behind";
    }
    EXPECT_TRUE(fs::is_empty(user_home));
    EXPECT_EQ(names_in_bin(), installed_names());
}

// An install that fails on this machine (here a file size limit stands for
// a full disk) keeps the verified package: the next download takes it
// instead of fetching it again, and installs it once the machine lets it.
TEST_F(UpdaterFixture, AnInstallThisMachineStoppedKeepsThePackageForTheNextTry) {
    // A forked child must not load a library while another thread may hold
    // the loader's lock: a first install here loads what installs use.
    ASSERT_TRUE(updater.check());
    updater.download();
    updater.install();
    put_build('A');
    ASSERT_TRUE(updater.check());
    updater.download();
    const std::string said = said_in_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit small{4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &small) != 0) return std::string("no limit");
        return error_of([&] { updater.install(); });
    });
    EXPECT_EQ(said, "the update cannot be installed: cannot write in the folder " + bin().string() +
                        " (File too large (os error 27))");
    EXPECT_EQ(builds_in_place(), "AAA");

    const std::size_t requests = origin.request_count();
    ASSERT_TRUE(updater.check());
    std::vector<std::string> events;
    updater.download([&](const json::Value& m) { events.push_back(json::write(m)); });
    EXPECT_EQ(origin.request_count(), requests + 1) << "only the description is fetched";
    const std::string length = std::to_string(package.size());
    EXPECT_EQ(events, (std::vector<std::string>{R"({"event":"Started","data":{"contentLength":)" + length + "}}",
                                                R"({"event":"Progress","data":{"chunkLength":)" + length + "}}",
                                                R"({"event":"Finished"})"}));
    updater.install();
    EXPECT_EQ(builds_in_place(), "BBB");

    // A kept file that is not what the offer signs is fetched again.
    put_build('A');
    ASSERT_TRUE(updater.check());
    write_file(dir / "updates" / "velquor-1.0.11", "changed on disk");
    updater.download();
    EXPECT_EQ(origin.request_count(), requests + 3) << "the package is fetched again";
    updater.install();
    EXPECT_EQ(builds_in_place(), "BBB");
}

// A second download asked for while one runs (a double click) is refused,
// as is anything during an install; the first goes on unharmed.
TEST_F(UpdaterFixture, OneDownloadOrInstallRunsAtATime) {
    const std::string busy = "an update is already being downloaded or installed";
    ASSERT_TRUE(updater.check());
    std::vector<std::string> during_download;
    updater.download([&](const json::Value& m) {
        if (m.find("event")->as_string() == "Started")
            during_download.push_back(error_of([&] { updater.download(); }));
    });
    EXPECT_EQ(during_download, std::vector<std::string>{busy});
    EXPECT_TRUE(fs::exists(dir / "updates" / "velquor-1.0.11"));

    UpdaterSettings s = settings();
    std::vector<std::string> during_install;
    s.after_install_step = [&](std::string_view step) {
        if (step == "unpacked") {
            during_install.push_back(error_of([&] { updater.install(); }));
            during_install.push_back(error_of([&] { updater.download(); }));
        }
    };
    updater.configure(s);
    ASSERT_TRUE(updater.check());
    updater.download();
    updater.install();
    EXPECT_EQ(during_install, (std::vector<std::string>{busy, busy}));
    EXPECT_EQ(builds_in_place(), "BBB");
}

// Two instances of the app install at once from one folder: the one that
// meets the other's live install says so and keeps its package, and the
// other's install goes on unharmed; what a stopped install left goes.
TEST_F(UpdaterFixture, AnInstallBesideAnotherInstancesLiveInstallSaysSo) {
    fs::create_directories(bin() / ".velquor-update-stopped");
    write_file(bin() / ".velquor-update-stopped" / "velquor", "left by a killed install");
    // The other instance, with a download folder of its own run.
    Updater other;
    UpdaterSettings other_settings = settings();
    other_settings.download_dir = dir / "other-updates";
    other.configure(other_settings);
    ASSERT_TRUE(other.check());
    other.download();

    UpdaterSettings s = settings();
    std::string said = "(not asked)";
    s.after_install_step = [&](std::string_view step) {
        if (step == "unpacked") said = error_of([&] { other.install(); });
    };
    updater.configure(s);
    ASSERT_TRUE(updater.check());
    updater.download();
    EXPECT_EQ(error_of([&] { updater.install(); }), "(no error)");
    EXPECT_EQ(said, "the update cannot be installed: another instance of the app is installing an update in " +
                        bin().string());
    EXPECT_EQ(builds_in_place(), "BBB");
    EXPECT_EQ(names_in_bin(), installed_names());

    // Its package kept, the other instance installs once the first is done.
    put_build('A');
    other.install();
    EXPECT_EQ(builds_in_place(), "BBB");
}

// A package whose head announces more than the cap is refused before any of
// it is taken; one that does not announce its length stops at the cap.
TEST_F(UpdaterFixture, APackageLargerThanAllowedIsRefusedAtItsHead) {
    UpdaterSettings s = settings();
    s.max_package_bytes = 1u << 20;
    updater.configure(s);
    const std::string large(2u << 20, 'x');
    struct Case {
        const char* what;
        Route route;
        bool announced;
    } cases[] = {
        {"announced", Route::ok(large), true},
        {"not announced", std::move(Route::ok(large).without_length()), false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        serve("1.0.11", large, test_signing_key().sign(large, MinisignForm::Prehashed, "c"));
        origin.route("/package", c.route);
        ASSERT_TRUE(updater.check());
        std::uint64_t received = 0;
        std::vector<std::string> events;
        EXPECT_EQ(error_of([&] {
                      updater.download([&](const json::Value& m) {
                          events.push_back(m.find("event")->as_string());
                          if (events.back() == "Progress") received += m.find("data")->find("chunkLength")->as_u64();
                      });
                  }),
                  "the update package is larger than allowed");
        if (c.announced) {
            EXPECT_EQ(events, std::vector<std::string>{}) << "taken before it was refused";
        } else {
            EXPECT_LE(received, s.max_package_bytes);
        }
        EXPECT_FALSE(fs::exists(dir / "updates" / "velquor-1.0.11.part"));
    }
}

// A disk that fills up while the package is unpacked keeps the verified
// package: the next try installs it without a download.
TEST_F(UpdaterFixture, AFullDiskWhileUnpackingKeepsTheVerifiedPackage) {
    if (::geteuid() != 0) GTEST_SKIP() << "a small disk of its own for the program's folder needs root";
    ASSERT_TRUE(updater.check());
    updater.download();
    const std::size_t build_bytes = small_program_of('A').size() + module_of('A').size() + keeper_of('A').size();
    const std::string said = said_in_child([&] {
        // The small disk is seen by this child alone.
        const std::string size = "size=" + std::to_string(build_bytes + (256u << 10));
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", bin().c_str(), "tmpfs", 0, size.c_str()) != 0)
            return std::string("no disk of its own");
        write_build('A');
        return error_of([&] { updater.install(); });
    });
    EXPECT_EQ(said.rfind("the update cannot be installed: cannot write in the folder " + bin().string() + " (", 0), 0u)
        << said;
    EXPECT_NE(said.find("No space left on device"), std::string::npos) << said;
    EXPECT_TRUE(fs::exists(dir / "updates" / "velquor-1.0.11"));
    const std::size_t requests = origin.request_count();
    updater.install();
    EXPECT_EQ(builds_in_place(), "BBB");
    EXPECT_EQ(origin.request_count(), requests);
}

// A runtime folder out of inodes is named as the user knows it, not as this
// run's hidden folder inside it, and the verified package stays.
TEST_F(UpdaterFixture, ARuntimeFolderThatIsFullIsNamedAsTheUserKnowsIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "a small disk of its own for the runtime folder needs root";
    const fs::path runtime = dir / "runtime";
    fs::create_directories(runtime);
    UpdaterSettings s = settings();
    s.download_dir = runtime / "velquor-0-Ab12Cd" / "updates";
    s.runtime_dir = runtime;
    updater.configure(s);
    ASSERT_TRUE(updater.check());
    updater.download();
    const std::string said = said_in_child([&] {
        // The small disk is seen by this child alone; the package is put
        // back on it, then every inode left is taken.
        const std::string kept = read_file(s.download_dir / "velquor-1.0.11");
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", runtime.c_str(), "tmpfs", 0, "size=256m,nr_inodes=64") != 0)
            return std::string("no disk of its own");
        fs::create_directories(s.download_dir);
        write_file(s.download_dir / "velquor-1.0.11", kept);
        for (int i = 0; ::mkdir((runtime / ("filler-" + std::to_string(i))).c_str(), 0700) == 0; ++i) {
        }
        if (errno != ENOSPC) return std::string("the inodes were not used up");
        return error_of([&] { updater.install(); });
    });
    EXPECT_EQ(said, "the update cannot be installed: cannot write in the folder " + runtime.string() +
                        " (No space left on device (os error 28))");
    EXPECT_EQ(builds_in_place(), "AAA");
    EXPECT_TRUE(fs::exists(s.download_dir / "velquor-1.0.11"));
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
    EXPECT_EQ(names_in_bin(), installed_names());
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
        EXPECT_EQ(read_file(bin() / "velquor"), small_program_of('A'));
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
    EXPECT_EQ(read_file(bin() / "velquor"), small_program_of('A'));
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

namespace velquor::testing {
namespace {

namespace plugins = shell::plugins;

// B installed beside a running A, whose program, module and keeper wait
// beside B's, named by the install's record, until a start of B confirms it.
struct UpdateWatchFixture : UpdaterFixture {
    UpdateWatchFixture() {
        EXPECT_TRUE(updater.check());
        updater.download();
        updater.install();
    }

    fs::path program() const { return bin() / "velquor"; }
    plugins::UpdateRecord record() const { return plugins::read_update_record(program()).value(); }

    // B installed beside A again, once a case has ended the last install.
    void install_b_again() {
        fs::remove(bin() / ".velquor-failed-start");
        if (plugins::read_update_record(program())) return;
        put_build('A');
        updater.configure(settings());
        ASSERT_TRUE(updater.check());
        updater.download();
        updater.install();
    }

    // The folder after a roll-back: A's three, and the record that B could
    // not start here.
    static std::set<std::string> rolled_back_names() {
        return {"velquor", "velquor-window.so", keeper_name('A'), ".velquor-failed-start"};
    }
    static std::set<std::string> confirmed_names() { return {"velquor", "velquor-window.so", keeper_name('B')}; }

    // A whole A, as it was before the install.
    void expect_a_back() {
        EXPECT_EQ(builds_in_place(), "AAA");
        EXPECT_EQ(read_file(program()), small_program_of('A'));
        EXPECT_EQ(read_file(bin() / "velquor-window.so"), module_of('A'));
        EXPECT_EQ(read_file(bin() / keeper_name('A')), keeper_of('A'));
        EXPECT_EQ(names_in_bin(), rolled_back_names());
        EXPECT_EQ(plugins::failed_start_version(program()), "1.0.11");
        // After a roll-back the app does not offer B again: the check says why.
        EXPECT_EQ(error_of([&] { updater.check(); }),
                  "the update to 1.0.11 could not start on this computer, so the previous version was kept; "
                  "it is not offered again");
        EXPECT_EQ(error_of([&] { updater.download(); }), "there is no update to download: check for one first");
    }

    // The start that comes next, of whichever program is in place.
    plugins::Settled next_start() {
        return plugins::settle_update(program(), build_name(read_file(program()).back()));
    }
};

int status_of(pid_t child) {
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

// The install records exactly what it kept, and the lock of its steps is a
// file of this user's own private folder: a lock on the kept program (any
// user who can read the folder can take one) holds nothing up.
TEST_F(UpdateWatchFixture, TheInstallRecordsWhatItKeptAndItsLockIsPrivate) {
    EXPECT_EQ(names_in_bin(), installed_names());
    const plugins::UpdateRecord r = record();
    EXPECT_EQ(r.old_build, build_name('A'));
    EXPECT_EQ(r.new_build, build_name('B'));
    EXPECT_EQ(r.step, plugins::UpdateRecord::Step::Unconfirmed);
    const UniqueFd reader(::open(plugins::kept_program(program(), build_name('A')).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(reader);
    ASSERT_EQ(::flock(reader.get(), LOCK_EX | LOCK_NB), 0);
    auto lock = plugins::UpdateLock::try_take(lock_dir.path(), bin());
    EXPECT_TRUE(lock);
    for (const auto& e : fs::directory_iterator(lock_dir.path())) {
        struct stat st {};
        ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << e.path();
    }
    // Held, a second taker waits its bound and is told no.
    EXPECT_EQ(said_in_child([&] { return plugins::UpdateLock::try_take(lock_dir.path(), bin()) ? "free" : ""; }), "");
}

// A failed build's roll-back ends every process of it first (a window a
// second launch made among them), then puts A back whole.
TEST_F(UpdateWatchFixture, ARollBackEndsTheNewBuildsProcessesAndPutsTheOldBuildBack) {
    // A long-running program of B's in B's place (the package's is /bin/true).
    fs::copy_file("/bin/sleep", bin() / "velquor.sleep");
    fs::rename(bin() / "velquor.sleep", program());
    platform::Child window = platform::spawn({.program = program().string(), .args = {"1000"}});
    platform::Child second = platform::spawn({.program = program().string(), .args = {"1000"}});
    plugins::roll_back_update(program(), record(), true, ::getpid());
    // Ended, not merely signalled, before the roll-back returns: nothing of
    // B's runs beside A's files.
    for (platform::Child* child : {&window, &second}) {
        const auto ended = child->try_wait();
        ASSERT_TRUE(ended) << "still running after the roll-back";
        EXPECT_EQ(ended->signal(), SIGKILL);
    }
    expect_a_back();
}

// B's confirmation keeps B whole and takes A's kept files away; B is still
// on offer (nothing refused it), and no later start finds anything to do.
TEST_F(UpdateWatchFixture, AConfirmationKeepsTheNewBuildAndTheOldBuildsFilesGo) {
    plugins::confirm_update(program(), record());
    EXPECT_EQ(builds_in_place(), "BBB");
    EXPECT_EQ(names_in_bin(), confirmed_names());
    EXPECT_FALSE(plugins::read_update_record(program()));
    EXPECT_EQ(plugins::failed_start_version(program()), std::nullopt);
    EXPECT_EQ(plugins::settle_update(program(), build_name('B')), plugins::Settled::Nothing);
    EXPECT_EQ(names_in_bin(), confirmed_names());
    EXPECT_TRUE(updater.check());
}

// A watcher that is killed (or ends) lets its lock go with its process: B
// stays unconfirmed, nothing is judged or recorded, and B's next start is
// watched again.
TEST_F(UpdateWatchFixture, AWatcherKilledLeavesTheBuildToTheNextStartsWatch) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t watcher = ::fork();
    if (watcher == 0) {
        ::close(ready[0]);
        auto lock = plugins::UpdateLock::try_take(lock_dir.path(), bin());
        const char held = lock ? 'y' : 'n';
        (void)!::write(ready[1], &held, 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(held, 'y');
    EXPECT_FALSE(plugins::UpdateLock::try_take(lock_dir.path(), bin())) << "the watcher's lock was not held";
    ::kill(watcher, SIGKILL);
    EXPECT_TRUE(WIFSIGNALED(status_of(watcher)));
    EXPECT_EQ(names_in_bin(), installed_names());
    EXPECT_EQ(builds_in_place(), "BBB");
    EXPECT_TRUE(plugins::UpdateLock::try_take(lock_dir.path(), bin()));
    EXPECT_EQ(plugins::settle_update(program(), build_name('B')), plugins::Settled::Watch);
    EXPECT_EQ(plugins::failed_start_version(program()), std::nullopt);
}

// A kill at any step of a roll-back or a confirmation leaves one whole
// build, and the next start finishes the step: no extra file stays.
TEST_F(UpdateWatchFixture, AKillAtAnyStepIsFinishedByTheNextStart) {
    struct Case {
        bool roll_back;
        const char* step;
        std::set<std::string> after_next_start;
    } cases[] = {
        {true, "marked", rolled_back_names()},  {true, "recorded", rolled_back_names()},
        {true, "ended", rolled_back_names()},   {true, "program", rolled_back_names()},
        {true, "module", rolled_back_names()},  {true, "keeper", rolled_back_names()},
        {false, "marked", confirmed_names()},   {false, "program", confirmed_names()},
        {false, "rest", confirmed_names()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.roll_back ? "roll-back " : "confirmation ") + c.step);
        ASSERT_NO_FATAL_FAILURE(install_b_again());
        ASSERT_EQ(names_in_bin(), installed_names());
        const plugins::UpdateRecord r = record();
        const auto stop = [&](std::string_view step) {
            if (step == c.step) ::kill(::getpid(), SIGKILL);
        };
        const pid_t child = ::fork();
        if (child == 0) {
            if (c.roll_back)
                plugins::roll_back_update(program(), r, true, ::getpid(), stop);
            else
                plugins::confirm_update(program(), r, stop);
            ::_exit(0);
        }
        ASSERT_TRUE(WIFSIGNALED(status_of(child))) << "it ran past " << c.step;
        // Whole whatever the step: a program with its own module and keeper.
        const std::string builds = builds_in_place();
        EXPECT_TRUE(builds == "AAA" || builds == "BBB") << builds;
        const plugins::Settled settled = next_start();
        EXPECT_EQ(names_in_bin(), c.after_next_start);
        EXPECT_EQ(builds_in_place(), c.roll_back ? "AAA" : "BBB");
        // A start of B that found its roll-back unfinished starts A instead.
        if (c.roll_back && builds == "BBB") {
            EXPECT_EQ(settled, plugins::Settled::StartAgain);
        }
        EXPECT_EQ(plugins::failed_start_version(program()),
                  c.roll_back ? std::optional<std::string>("1.0.11") : std::nullopt);
    }
}

// The next start of an unconfirmed B is watched; of a confirmed one or of A,
// nothing is. An install stopped before its new program is undone, judging
// nothing. A file that merely looks like a kept build is never moved.
TEST_F(UpdateWatchFixture, WhatAStartFindsIsTheRecordsAloneAndAStrayFileStays) {
    for (const char* stray : {"velquor.1-x.png", "velquor.1.0.9-Release", "velquor-window.so.1.0.9-Release"})
        write_file(bin() / stray, "stray");
    const auto strays_stay = [&] {
        for (const char* stray : {"velquor.1-x.png", "velquor.1.0.9-Release", "velquor-window.so.1.0.9-Release"})
            EXPECT_EQ(read_file(bin() / stray), "stray") << stray;
    };
    EXPECT_EQ(plugins::settle_update(program(), build_name('A')), plugins::Settled::Nothing);
    EXPECT_EQ(plugins::settle_update(program(), build_name('B')), plugins::Settled::Watch);
    EXPECT_TRUE(plugins::read_update_record(program()));
    plugins::roll_back_update(program(), record(), true, ::getpid());
    EXPECT_EQ(builds_in_place(), "AAA");
    strays_stay();
    // Rolled back and recorded: nothing is left to do.
    EXPECT_EQ(plugins::settle_update(program(), build_name('A')), plugins::Settled::Nothing);
    strays_stay();
    EXPECT_EQ(read_file(program()), small_program_of('A'));

    // An install killed after it kept A's files, before B's program.
    fs::remove(bin() / ".velquor-failed-start");
    for (const char* stray : {"velquor.1-x.png", "velquor.1.0.9-Release", "velquor-window.so.1.0.9-Release"})
        fs::remove(bin() / stray);
    ASSERT_TRUE(updater.check());
    updater.download();
    stop_after = "module";
    const pid_t child = ::fork();
    if (child == 0) {
        try {
            updater.install();
        } catch (...) {
        }
        ::_exit(0);
    }
    ASSERT_TRUE(WIFSIGNALED(status_of(child)));
    stop_after.clear();
    EXPECT_EQ(next_start(), plugins::Settled::Nothing);
    // Its unpack folder is the next install's to clear.
    std::set<std::string> names = names_in_bin();
    std::erase_if(names, [](const std::string& name) { return name.starts_with(".velquor-update-"); });
    EXPECT_EQ(names, (std::set<std::string>{"velquor", "velquor-window.so", keeper_name('A')}));
    EXPECT_EQ(builds_in_place(), "AAA");
    EXPECT_EQ(plugins::failed_start_version(program()), std::nullopt);
}

// An unconfirmed B has its tries across starts, kept with the record: each
// start of B takes one as it begins (a start that ends before its page
// answers, however it is ended, keeps it spent); the start after the last
// puts A back and records B's version before anything shows. A start that
// tried nothing gives its try back; a start of A takes none. A record an
// earlier build wrote, without a count, has all its tries.
TEST_F(UpdateWatchFixture, ABuildHasItsTriesAcrossStartsAndTheStartAfterTheLastPutsTheOldBuildBack) {
    const auto tries = [&] { return record().tries; };
    EXPECT_EQ(tries(), plugins::kNewBuildStartTries);
    EXPECT_EQ(plugins::settle_update(program(), build_name('A')), plugins::Settled::Nothing);
    EXPECT_EQ(tries(), plugins::kNewBuildStartTries);
    // Handed over: taken and given back, never above the count.
    EXPECT_EQ(next_start(), plugins::Settled::Watch);
    plugins::give_start_try_back(program(), record());
    plugins::give_start_try_back(program(), record());
    EXPECT_EQ(tries(), plugins::kNewBuildStartTries);
    for (int start = 1; start <= plugins::kNewBuildStartTries; ++start) {
        SCOPED_TRACE(start);
        EXPECT_EQ(next_start(), plugins::Settled::Watch);
        EXPECT_EQ(tries(), plugins::kNewBuildStartTries - start);
        EXPECT_EQ(names_in_bin(), installed_names());
        EXPECT_EQ(builds_in_place(), "BBB");
        EXPECT_EQ(plugins::failed_start_version(program()), std::nullopt);
    }
    EXPECT_EQ(next_start(), plugins::Settled::StartAgain);
    expect_a_back();

    // As an earlier build wrote it: every try left.
    fs::remove(bin() / ".velquor-failed-start");
    install_b_again();
    const plugins::UpdateRecord r = record();
    // A kept program an earlier build's record names is used only as a real
    // install leaves it: a program its owner runs.
    fs::permissions(plugins::kept_program(program(), r.old_build), fs::perms(0755));
    write_file(plugins::update_record_file(program()), "old " + r.old_build + "\nnew " + r.new_build +
                                                           "\nstep unconfirmed\n");
    EXPECT_EQ(tries(), plugins::kNewBuildStartTries);
    for (int start = 1; start <= plugins::kNewBuildStartTries; ++start) EXPECT_EQ(next_start(), plugins::Settled::Watch);
    EXPECT_EQ(next_start(), plugins::Settled::StartAgain);
    EXPECT_EQ(builds_in_place(), "AAA");
}

// A of the folder still running when B's first start confirms B (a headless
// door or a window started before the install): A's kept program, module
// and keeper stay, as every later start finds them, until nothing of A
// runs; the start after that takes them away.
TEST_F(UpdateWatchFixture, AConfirmationLeavesWhatARunningOldBuildUsesUntilItHasEnded) {
    plugins::roll_back_update(program(), record(), false, ::getpid());
    put_build('A');
    // A long-running program of A's in A's place, started before the install.
    write_file(program(), read_file("/bin/sleep") + "\nprogram A");
    fs::permissions(program(), fs::perms::owner_all);
    platform::Child a = platform::spawn({.program = program().string(), .args = {"1000"}});
    updater.configure(settings());
    ASSERT_TRUE(updater.check());
    updater.download();
    updater.install();

    plugins::confirm_update(program(), record());
    EXPECT_EQ(builds_in_place(), "BBB");
    EXPECT_EQ(names_in_bin(), installed_names());
    EXPECT_EQ(record().step, plugins::UpdateRecord::Step::Confirming);
    EXPECT_EQ(plugins::settle_update(program(), build_name('B')), plugins::Settled::Nothing);
    EXPECT_EQ(names_in_bin(), installed_names());
    EXPECT_FALSE(a.try_wait()) << "A was ended";

    a.kill();
    a.wait_blocking();
    EXPECT_EQ(plugins::settle_update(program(), build_name('B')), plugins::Settled::Nothing);
    EXPECT_EQ(names_in_bin(), confirmed_names());
    EXPECT_EQ(builds_in_place(), "BBB");
    EXPECT_FALSE(plugins::read_update_record(program()));
}

// Only the install's own files are put in the program's place: a record
// planted beside the program (as a page reaching the folder did), with a
// file of its own under a kept build's name, moves nothing at any step and
// at the start of either build; the fake stays, the program stays A.
TEST_F(UpdaterFixture, ARecordOrKeptFileNotTheInstallsOwnMovesNothing) {
    const fs::path program = bin() / "velquor";
    const fs::path fake = bin() / "velquor.1.0.9-Release";
    const std::string old_and_new = "old 1.0.9-Release\nnew " + build_name('A') + "\n";
    const auto identity_text = [](const fs::path& file) {
        const plugins::FileIdentity id = plugins::identity_of(file).value();
        return std::to_string(id.dev) + ":" + std::to_string(id.ino) + ":" + std::to_string(id.size);
    };
    struct Case {
        const char* what;
        fs::perms mode;
        // The identity lines the record holds, given the fake.
        std::function<std::string()> identities;
        std::function<void()> after = [] {};
    };
    const Case cases[] = {
        {"an earlier build's record, a 13-byte file the page wrote", fs::perms(0644), [] { return std::string(); }},
        {"an earlier build's record, a program others may change", fs::perms(0757), [] { return std::string(); }},
        {"a record naming another file", fs::perms(0755),
         [&] { return "kept-program " + identity_text(program) + "\n"; }},
        {"a record naming the file before it was written over", fs::perms(0755),
         [&] { return "kept-program " + identity_text(fake) + "\n"; },
         [&] { write_file(fake, "velquor 1.0.9 and more"); }},
    };
    for (const Case& c : cases) {
        for (const char* step : {"unconfirmed", "confirming", "rolling-back"}) {
            SCOPED_TRACE(std::string(c.what) + ", step " + step);
            write_file(fake, "velquor 1.0.9");
            fs::permissions(fake, c.mode);
            write_file(bin() / ".velquor-update", old_and_new + "step " + step + "\n" + c.identities());
            c.after();
            EXPECT_FALSE(plugins::read_update_record(program));
            for (const char build : {'A', '0'})
                EXPECT_EQ(plugins::settle_update(program, build_name(build)), plugins::Settled::Nothing);
            EXPECT_EQ(read_file(program), small_program_of('A'));
            EXPECT_TRUE(fs::exists(fake));
            EXPECT_EQ(read_file(bin() / keeper_name('A')), keeper_of('A'));
            EXPECT_FALSE(fs::exists(bin() / ".velquor-failed-start"));
        }
    }
}

// A record of the earlier build, which names no files, is still finished:
// its kept program and module are the running build's own files, which its
// owner runs and nobody else can change.
TEST_F(UpdateWatchFixture, ARecordAnEarlierBuildWroteIsStillRolledBackOrConfirmed) {
    for (const bool roll_back : {true, false}) {
        SCOPED_TRACE(roll_back ? "roll-back" : "confirmation");
        ASSERT_NO_FATAL_FAILURE(install_b_again());
        const fs::path kept_a = plugins::kept_program(program(), build_name('A'));
        fs::permissions(kept_a, fs::perms(0755));
        fs::permissions(bin() / ("velquor-window.so." + build_name('A')), fs::perms(0755));
        write_file(bin() / ".velquor-update",
                   "old " + build_name('A') + "\nnew " + build_name('B') + "\nstep " +
                       (roll_back ? "rolling-back" : "confirming") + "\n");
        ASSERT_TRUE(plugins::read_update_record(program()));
        next_start();
        if (roll_back) {
            expect_a_back();
        } else {
            EXPECT_EQ(names_in_bin(), confirmed_names());
            EXPECT_EQ(builds_in_place(), "BBB");
        }
    }
}

// A file of a kept build's name already there when the install starts is
// not the running build's: the install keeps the running program under that
// name and names it in its record.
TEST_F(UpdaterFixture, AStrayFileOfTheKeptNameIsReplacedByTheRunningProgram) {
    const fs::path kept = plugins::kept_program(bin() / "velquor", build_name('A'));
    write_file(kept, "stray");
    ASSERT_TRUE(updater.check());
    updater.download();
    updater.install();
    EXPECT_EQ(read_file(kept), small_program_of('A'));
    const auto record = plugins::read_update_record(bin() / "velquor");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->kept_program, plugins::identity_of(kept));
    plugins::roll_back_update(bin() / "velquor", *record, true, ::getpid());
    EXPECT_EQ(read_file(bin() / "velquor"), small_program_of('A'));
}

// The lock of an update's steps is refused when its file or, without a
// runtime folder, its folder in the cache is another user's: one that user
// made first could hold every install up. A folder of the user's own is
// made, or made theirs alone.
TEST(UpdateLockPlace, AnotherUsersLockFileOrFolderIsRefused) {
    TempDir lock_dir, install_dir;
    ASSERT_TRUE(plugins::UpdateLock::try_take(lock_dir.path(), install_dir.path()));
    EXPECT_EQ(error_of([&] { plugins::UpdateLock::try_take(lock_dir.path(), install_dir.path(), ::geteuid() + 1); }),
              "the update lock cannot be taken: " + fs::directory_iterator(lock_dir.path())->path().string() +
                  " belongs to another user");

    TempDir home;
    const auto env = platform::fixed_environment({{"HOME", home.path().string()}});
    const fs::path folder = home / ".cache" / "app.velquor.desk" / "update-locks";
    EXPECT_EQ(plugins::update_lock_folder(env, ::geteuid()), folder);
    for (const fs::path& made : {home / ".cache", home / ".cache" / "app.velquor.desk", folder})
        EXPECT_EQ(mode_of(made), 0700u) << made;
    ASSERT_TRUE(plugins::UpdateLock::try_take(folder, install_dir.path()));
    fs::permissions(folder, fs::perms(0775));
    EXPECT_EQ(plugins::update_lock_folder(env, ::geteuid()), folder);
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(error_of([&] { plugins::update_lock_folder(env, ::geteuid() + 1); }),
              "the update lock's folder " + folder.string() + " belongs to another user: use a folder of your own");
    const auto with_runtime =
        platform::fixed_environment({{"HOME", home.path().string()}, {"XDG_RUNTIME_DIR", lock_dir.path().string()}});
    EXPECT_EQ(plugins::update_lock_folder(with_runtime, ::geteuid()), lock_dir.path());
}

// A record that does not read as one moves nothing.
TEST(UpdateRecord, OnlyAWholeRecordOfPlainBuildNamesCounts) {
    TempDir dir;
    const fs::path program = dir / "velquor";
    for (const char* text : {"", "old 1\n", "old 1\nnew 2\nstep later\n", "old ../x\nnew 2\nstep unconfirmed\n",
                             "old 1\nnew 1\nstep unconfirmed\n", "old 1\nnew 2\nstep unconfirmed\nmore x\n",
                             "old 1\nnew 2\nstep unconfirmed\ntries x\n", "old 1\nnew 2\nstep unconfirmed\ntries -1\n",
                             "old 1\nnew 2\nstep unconfirmed\ntries 1\ntries 2\n"}) {
        SCOPED_TRACE(text);
        write_file(dir / ".velquor-update", text);
        EXPECT_FALSE(plugins::read_update_record(program));
        EXPECT_EQ(plugins::settle_update(program, "2"), plugins::Settled::Nothing);
    }
    plugins::write_update_record(program, {.old_build = "1.0.10-Release", .new_build = "1.0.11-Release",
                                           .step = plugins::UpdateRecord::Step::Confirming, .tries = 1});
    const auto r = plugins::read_update_record(program);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->new_build, "1.0.11-Release");
    EXPECT_EQ(r->step, plugins::UpdateRecord::Step::Confirming);
    EXPECT_EQ(r->tries, 1);
}

}  // namespace
}  // namespace velquor::testing
