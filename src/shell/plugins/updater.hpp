#pragma once
// Self-update: fetch the update description from the configured https
// address, download the package for this platform, check its minisign
// signature with the built-in public key, and only then replace the program,
// its window module and its keeper, which refuse each other across builds.
// Nothing is installed that was not verified; an install that cannot happen
// says why and leaves the old pair.
//
// The description ("latest.json"):
//   {"version": "1.0.11", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<base64 of the .minisig file>"}}}
// The package is one signed tar.gz holding exactly three programs for this
// system: "velquor", "velquor-window.so" and "velquor-keeper-<build>", the
// keeper under the name of the build it comes with, "<version>-<build type>"
// (platform/keeper/keeper_name.hpp), as the build puts them.
//
// Installing, in the program's folder: the package's entries are listed
// first (more than a few are refused before anything is written); the three
// are unpacked into a folder of its own there (no links, at most
// max_unpacked_bytes) and checked: each is a 64-bit ELF file for this
// machine (the program and the keeper executables, the module a shared
// library), the keeper's name is exactly the offered version of the running
// build's kind ("velquor-keeper-1.0.11-Release" beside a 1.0.10-Release),
// and the program's self-check (app/self_check.hpp), run contained
// (update_package_checks.hpp), passes and answers exactly that version. A
// package that fails is refused and not downloaded again in this run; one
// that this machine kept from installing (a full disk, a folder it cannot
// write) stays verified in the download folder, and the next download of
// the same offer takes it from there after checking its signature again.
// Then the new keeper is renamed into
// place beside the running one; the running build's module and program are
// kept under its build's name (window_module_place.hpp, update_watch.hpp);
// the new module, then the new program, are renamed into place; what older
// builds kept and the keepers of builds other than the new and the running
// one go. The running build's files stay until the new build's first start
// confirms itself, or are put back when it cannot (update_watch.hpp), and a
// check that meets the version put back that way fails with the reason
// (FailedStart). A kill at any point leaves a program beside
// a module and a keeper of its own build, and the next install clears what a
// stopped one left; an install of another instance that still runs there is
// left alone, and the install meeting it says so.
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/app_configuration.hpp"
#include "util/json/value.hpp"

namespace velquor::shell::plugins {

struct UpdaterSettings {
    std::vector<std::string> endpoints;  // templates with {{target}}, {{arch}}, {{current_version}}
    std::string pubkey;                  // base64 of the minisign public-key file
    std::string current_version;
    std::string target = "linux";
    std::string arch = "x86_64";
    std::filesystem::path executable;    // the program install replaces
    std::filesystem::path window_module;  // its window module, in the same folder
    std::string build;                    // the running build: names its kept module and its keeper
    std::filesystem::path download_dir;  // where a verified package waits (this user's only)
    // The folder the user knows that holds download_dir, this run's hidden
    // one inside it (their runtime or temporary folder): named when nothing
    // can be written there. None names download_dir itself.
    std::filesystem::path runtime_dir;
    // Where the lock of an update's steps lives (update_record.hpp); none:
    // this user's private runtime folder.
    std::filesystem::path lock_folder;
    std::optional<std::filesystem::path> ca_file;  // trust roots in place of the system's (tests)
    std::chrono::milliseconds timeout{std::chrono::minutes(10)};
    std::uint64_t max_package_bytes = 1ull << 30;
    // What a package's files may add up to: well over twice a release
    // build with its whole front end.
    std::uint64_t max_unpacked_bytes = 1ull << 30;
    // How long the unpacked program's self-check may take (a release
    // build's takes well under a second; a cold disk loads slower).
    std::chrono::milliseconds self_check_limit{std::chrono::seconds(30)};
    // Called after each step of an install ("unpacked", "keeper", "kept",
    // "module", "program"), for tests that stop an install part-way.
    std::function<void(std::string_view step)> after_install_step;
};

// The "updater" block of the configuration, this executable and the window
// module beside it, the running `build`, and a download folder under
// `temp_dir`.
UpdaterSettings updater_settings_from(const config::AppConfiguration& configuration,
                                      const std::filesystem::path& temp_dir, std::string_view build);

struct UpdateInfo {
    std::string version;
    std::string current_version;
    std::optional<std::string> date;
    std::optional<std::string> body;
    std::string url;
    std::string signature;  // the signature file's text
};

json::Value update_info_json(const UpdateInfo& info);

class Updater {
public:
    // Until configured, every operation fails.
    void configure(UpdaterSettings settings);

    // The newer version the description offers, or nothing.
    std::optional<UpdateInfo> check();
    // What a download reports while it runs: {"event": "Started", "data":
    // {"contentLength": n or null}}, then {"event": "Progress", "data":
    // {"chunkLength": n}} per piece, then {"event": "Finished"}.
    using Progress = std::function<void(const json::Value&)>;

    // Downloads the update the last check found and verifies it. An offer
    // whose package was refused as unusable is not downloaded again; one
    // whose verified package is still kept is not fetched again.
    void download(const Progress& progress = {});
    // Checks the download's signature again and replaces the program, its
    // window module and its keeper with those it holds.
    void install();
    // One download or install runs at a time: another one asked for
    // meanwhile is refused.

private:
    UpdaterSettings settings() const;
    class Busy;

    mutable std::mutex mutex_;
    std::optional<UpdaterSettings> settings_;
    std::optional<UpdateInfo> offered_;
    std::optional<std::filesystem::path> verified_;
    bool busy_ = false;
    // Packages refused as unusable in this run, by version and signature,
    // with the refusal.
    std::map<std::pair<std::string, std::string>, std::exception_ptr> refused_;
};

}  // namespace velquor::shell::plugins
