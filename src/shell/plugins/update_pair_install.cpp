#include "shell/plugins/update_pair_install.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <vector>
#include <stdexcept>
#include <string>
#include <system_error>

#include "archive/extract.hpp"
#include "platform/keeper/keeper_name.hpp"
#include "shell/plugins/update_package_checks.hpp"
#include "shell/plugins/update_record.hpp"
#include "shell/plugins/update_watch.hpp"
#include "shell/plugins/window_module_place.hpp"
#include "util/error.hpp"
#include "util/fd_io.hpp"
#include "util/os_error.hpp"
#include "util/same_file.hpp"

namespace velquor::shell::plugins::update_detail {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUnpackPrefix = ".velquor-update-";
// The package holds three files and perhaps its own folder: a few more
// entries still get a message naming them, many are refused unread.
constexpr std::uint64_t kMaxPackageEntries = 16;

[[noreturn]] void cannot_install(const std::string& why, int err) {
    throw Error("the update cannot be installed: " + why, os_error_cause(err));
}

// Removes the folders in which stopped installs unpacked their pairs, all
// but `own`; true when one is another live install's, which stays.
bool remove_stopped_unpacks(const fs::path& dir, const fs::path& own) {
    bool live = false;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind;
        if (it->path() != own && it->path().filename().string().starts_with(kUnpackPrefix) &&
            it->is_directory(kind) && !it->is_symlink(kind))
            live = remove_unless_live(it->path()) || live;
    }
    return live;
}

// The package's own folder: tar's "." entry, as `tar czf p.tar.gz -C dir .`
// writes it before "./velquor" and "./velquor-window.so".
bool is_package_root(std::string_view name) { return name == "." || name == "./"; }

// An entry's name as a message shows it: "./velquor" is "velquor".
std::string shown_name(std::string_view name) {
    while (name.starts_with("./")) name.remove_prefix(2);
    return std::string(name);
}

// What a refused package held, for its message: the first names, sorted,
// each held more than once with how often ("velquor (twice)").
std::string held_names(const std::map<std::string, std::size_t>& names) {
    constexpr std::size_t kShown = 8;
    if (names.empty()) return "nothing";
    std::string text;
    std::size_t shown = 0;
    for (const auto& [name, count] : names) {
        if (shown == kShown) {
            text += " and " + std::to_string(names.size() - kShown) + " more";
            break;
        }
        text += (shown++ == 0 ? "" : ", ") + name;
        if (count > 1) text += count == 2 ? " (twice)" : " (" + std::to_string(count) + " times)";
    }
    return text;
}

// The keeper the package holds, with the program and its module; empty when
// the package holds anything else.
std::string keeper_among(const std::map<std::string, std::size_t>& names) {
    std::string keeper;
    for (const auto& [name, count] : names) {
        if (count != 1) return {};
        if (name == kPackageProgram || name == kWindowModuleFile) continue;
        if (!keeper.empty() || platform::keeper_build_of(name).empty()) return {};
        keeper = name;
    }
    return names.size() == 3 ? keeper : std::string{};
}

constexpr std::string_view kCannotUnpack = "the update package cannot be unpacked";

// The names of the package's entries, read before anything is written.
std::vector<std::string> entry_names(std::span<const std::uint8_t> package) {
    try {
        return archive::archive_entry_names(package, archive::ArchiveKind::TarGz, kMaxPackageEntries);
    } catch (const Error&) {
        throw UnusablePackage(std::string(kCannotUnpack), std::current_exception());
    }
}

void extract(std::span<const std::uint8_t> package, const InstallFolder& into, const archive::ExtractOptions& options) {
    try {
        archive::extract_archive_bytes(package, archive::ArchiveKind::TarGz, into.path(), options);
    } catch (const archive::SystemError& e) {
        if (unpack_failure_of(e.code()) == FailureOf::Machine)
            throw Error("the update cannot be installed: cannot write in the folder " + into.parent().string(),
                        std::current_exception());
        throw UnusablePackage(std::string(kCannotUnpack), std::current_exception());
    } catch (const Error&) {
        throw UnusablePackage(std::string(kCannotUnpack), std::current_exception());
    }
}

// The keeper a package of `version` must hold: the running build's kind
// ("velquor-keeper-1.0.11-Release" beside a "1.0.10-Release").
std::string expected_keeper(std::string_view version, std::string_view running_build) {
    return platform::keeper_file_name(std::string(version) + "-" + std::string(platform::build_kind_of(running_build)));
}

// Unpacks the package into `into` and checks that it is `version` and runs
// here; the name of the keeper it holds.
std::string unpack(std::span<const std::uint8_t> package, const InstallFolder& into, const UpdaterSettings& s,
                   std::string_view version) {
    const std::vector<std::string> listed = entry_names(package);
    // Links, each as the message names it: one would make one file of two
    // of the three.
    std::map<std::string, std::string> links;
    archive::ExtractOptions options;
    options.on_link = [&](std::string_view name, std::string_view target, bool hard) {
        links.insert_or_assign(std::string(name), shown_name(name) + (hard ? " (a hard link to " : " (a link to ") +
                                                      std::string(target) + ")");
    };
    options.max_bytes = s.max_unpacked_bytes;
    extract(package, into, options);
    // What the package holds, by the names it gives ("/tmp/x" stays itself).
    // A name held twice ("velquor" and "./velquor" among them) would leave
    // only one of its files unpacked.
    std::map<std::string, std::size_t> names;
    for (const std::string& name : listed) {
        if (is_package_root(name)) continue;
        const auto link = links.find(name);
        ++names[link == links.end() ? shown_name(name) : link->second];
    }
    const std::string keeper = links.empty() ? keeper_among(names) : std::string{};
    if (keeper.empty())
        throw UnusablePackage(
            "the update package does not hold exactly the program, its window module and its keeper: it holds " +
            held_names(names));
    // Of another build's name, it would replace that build's keeper and
    // leave the new program without its own; of another kind, the new
    // program would find none of its own.
    const std::string wanted = expected_keeper(version, s.build);
    if (keeper != wanted) {
        const bool same_version = platform::keeper_build_of(keeper).starts_with(std::string(version) + "-");
        throw UnusablePackage((same_version ? "the update package is not a " +
                                                  std::string(platform::build_kind_of(s.build)) + " build"
                                            : "the update package is not version " + std::string(version)) +
                              ": its keeper is " + keeper);
    }
    const fs::path& dir = into.path();
    ready_package_file(dir / kPackageProgram, FileUse::Run);
    ready_package_file(dir / kWindowModuleFile, FileUse::Load);
    ready_package_file(dir / keeper, FileUse::Run);
    check_build_runs_here(dir / kPackageProgram, version, s.self_check_limit, s.download_dir,
                          s.runtime_dir.empty() ? s.download_dir : s.runtime_dir);
    sync_folder(dir);
    return keeper;
}

// The running build's module and program stay under its build's name until
// the new build's first start confirms itself (update_watch.hpp). A file an
// earlier, stopped install kept is that same file and stays as it is; any
// other file of that name is not the running build's, and the record names
// the running build's file.
void keep_running_file(const fs::path& file, const fs::path& kept, std::string_view what) {
    struct stat in_place {}, there {};
    if (::lstat(kept.c_str(), &there) == 0) {
        if (::lstat(file.c_str(), &in_place) == 0 && velquor::same_file(in_place, there)) return;
        if (::unlink(kept.c_str()) != 0 && errno != ENOENT)
            cannot_install(std::string(what) + " cannot be kept as " + kept.string(), errno);
    }
    if (::link(file.c_str(), kept.c_str()) != 0 && errno != ENOENT)
        cannot_install(std::string(what) + " cannot be kept as " + kept.string(), errno);
}

// The keepers of builds other than the running and the new one: left by
// an install or a roll-back that stopped before it removed them. Kept
// programs and modules are removed only as an update's record names them
// (update_record.hpp): a file that merely looks like one stays.
void remove_old_keepers(const fs::path& dir, std::string_view running_build, std::string_view new_keeper) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const std::string_view keeper_build = platform::keeper_build_of(name);
        if (!keeper_build.empty() && keeper_build != running_build && name != new_keeper) ::unlink(it->path().c_str());
    }
}

// An update still in progress here, the lock held: one whose new build is
// the running one has answered its page (it is installing) and is
// confirmed; one from the running build to another is undone (a roll-back
// a kill stopped is finished). Any other stays and refuses the install.
void settle_earlier_update(const fs::path& program, std::string_view running_build) {
    const std::optional<UpdateRecord> record = read_update_record(program);
    if (!record) return;
    if (record->new_build == running_build) {
        confirm_update(program, *record);
    } else if (record->old_build == running_build && record->step == UpdateRecord::Step::Unconfirmed) {
        // The running build installs again over a new one never judged.
        roll_back_update(program, *record, false, ::getpid());
    } else if (record->old_build == running_build && record->step == UpdateRecord::Step::RollingBack) {
        roll_back_update(program, *record, true, ::getpid());
    } else {
        throw Error("the update cannot be installed: the update to " + record->new_build +
                    " is not finished yet; restart the app first");
    }
}

}  // namespace

void install_pair(std::span<const std::uint8_t> package, const UpdaterSettings& s, std::string_view version) {
    if (s.executable.empty()) throw Error("the update cannot be installed: the program's own file is not known");
    if (s.build.empty()) throw Error("the update cannot be installed: the running build is not known");
    const fs::path dir = s.executable.parent_path();
    const fs::path module = s.window_module.empty() ? dir / kWindowModuleFile : s.window_module;
    const fs::path kept = kept_window_module(module, s.build);
    const auto step = [&](std::string_view name) {
        sync_folder(dir);
        if (s.after_install_step) s.after_install_step(name);
    };

    // A folder of our own beside the program; failures name the program's
    // folder, which the user knows, not this hidden one. Made before the
    // clean-up, so that of two instances installing at once, one at least
    // meets the other's.
    const InstallFolder unpacked(dir, kUnpackPrefix);
    const auto another_install = [&] {
        throw Error("the update cannot be installed: another instance of the app is installing an update in " +
                    dir.string());
    };
    if (remove_stopped_unpacks(dir, unpacked.path())) another_install();
    const std::string keeper = unpack(package, unpacked, s, version);
    step("unpacked");
    // Every step from here on is the lock holder's alone: a watch, a
    // roll-back or another install waits or is refused.
    const std::optional<UpdateLock> lock =
        UpdateLock::take_within(s.lock_folder.empty() ? default_update_lock_folder() : s.lock_folder, dir);
    if (!lock) another_install();
    settle_earlier_update(s.executable, s.build);
    // Recorded before any file is placed: whatever a kill leaves, the record
    // names it, and the next start finishes or undoes it.
    // The files it keeps and places are named by what they are, so that no
    // later step moves a file someone else put under one of those names.
    const UpdateRecord record{.old_build = s.build,
                              .new_build = std::string(platform::keeper_build_of(keeper)),
                              .step = UpdateRecord::Step::Unconfirmed,
                              .kept_program = identity_of(s.executable),
                              .kept_module = identity_of(module),
                              .new_keeper = identity_of(unpacked.path() / keeper)};
    write_update_record(s.executable, record);
    try {
        // Under a name of its build, so nothing the running program starts changes.
        if (::rename((unpacked.path() / keeper).c_str(), (dir / keeper).c_str()) != 0)
            cannot_install("the keeper cannot be put in " + dir.string(), errno);
        step("keeper");
        keep_running_file(module, kept, "the window module");
        keep_running_file(s.executable, kept_program(s.executable, s.build), "the program");
        step("kept");
        if (::rename((unpacked.path() / kWindowModuleFile).c_str(), module.c_str()) != 0)
            cannot_install(module.string() + " cannot be replaced", errno);
        step("module");
        if (::rename((unpacked.path() / kPackageProgram).c_str(), s.executable.c_str()) != 0)
            cannot_install(s.executable.string() + " cannot be replaced", errno);
    } catch (const Error&) {
        // The old program is still in place: what was placed goes, and the
        // folder is as it was.
        try {
            roll_back_update(s.executable, record, false, ::getpid());
        } catch (...) {
            // The next start undoes it from the record.
        }
        throw;
    }
    step("program");
    remove_old_keepers(dir, s.build, keeper);
    sync_folder(dir);
}

}  // namespace velquor::shell::plugins::update_detail
