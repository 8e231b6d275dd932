// The labs state, its start-up clean-up, the lab listing and the
// initialiser of the labs key cell.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <set>

#include "modules/offline_keys/key_loader.hpp"
#include "modules/offline_labs/lab_folders.hpp"
#include "modules/offline_labs/lab_index_read.hpp"
#include "modules/offline_labs/lab_names.hpp"
#include "modules/offline_labs/offline_labs.hpp"
#include "modules/offline_labs/lab_texts.hpp"
#include "net/redirect_rule.hpp"
#include "util/error.hpp"
#include "util/log/log.hpp"
#include "util/unique_fd.hpp"
#include "util/writer_lock.hpp"

namespace velquor::offline_labs {
namespace fs = std::filesystem;

namespace {

std::vector<std::int64_t> lab_ids_in(const fs::path& root) {
    std::vector<std::int64_t> ids;
    for (const std::string& name : folders::list_folder(root).names) {
        const std::optional<std::int64_t> id = parse_decimal_i64(name);
        if (!id || *id < 1) continue;
        if (!folders::is_folder(root / name)) continue;
        ids.push_back(*id);
    }
    return ids;
}

bool is_real_folder(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_leftover_name(std::string_view name) {
    return name.find(".staging-") != std::string_view::npos || name.find(".old-") != std::string_view::npos ||
           name.find(".trash-") != std::string_view::npos;
}

bool has_lab_copies(const fs::path& root) {
    for (const std::string& name : folders::list_folder(root).names) {
        if (name.find(".trash-") != std::string::npos || !is_leftover_name(name)) continue;
        const std::optional<std::int64_t> id = parse_decimal_i64(name.substr(0, name.find('.')));
        if (id && *id >= 1 && is_real_folder(root / name)) return true;
    }
    return false;
}

// A copy that can stand as the lab: its index opens and names this lab, and
// every file it lists is there (a removal cut short leaves a part).
IndexOutcome check_copy(OfflineLabs& labs, std::int64_t id, const fs::path& copy) {
    const IndexRead read = read_lab_index_at(labs, id, copy);
    if (!read.index) return read.outcome;
    for (const auto& [path, file] : read.index->files) {
        if (!folders::exists(copy / file.blob)) return IndexOutcome::Damaged;
    }
    return IndexOutcome::Found;
}

// A kill between the two renames of an update leaves "<id>.old-*" (the
// previous copy) and "<id>.staging-*" (the new one) and no "<id>": one that
// checks out is put back before the leftovers go. When a copy cannot be
// checked this time (the key or a read failed), that lab's leftovers stay
// for the next start.
void recover_lab_copies(OfflineLabs& labs, const std::vector<std::string>& leftovers,
                        std::set<std::int64_t>& keep) {
    std::map<std::int64_t, std::vector<std::string>> by_lab;
    for (const std::string& name : leftovers) {
        if (name.find(".trash-") != std::string::npos) continue;  // a removal: never brought back
        const std::optional<std::int64_t> id = parse_decimal_i64(name.substr(0, name.find('.')));
        if (!id || *id < 1 || keep.contains(*id) || folders::exists(lab_folder(labs.root(), *id))) continue;
        if (!is_real_folder(labs.root() / name)) continue;  // never a link
        by_lab[*id].push_back(name);
    }
    for (auto& [id, names] : by_lab) {
        // The previous copy first: it was whole when it was renamed away.
        std::stable_partition(names.begin(), names.end(),
                              [](const std::string& n) { return n.find(".old-") != std::string::npos; });
        for (const std::string& name : names) {
            const IndexOutcome outcome = check_copy(labs, id, labs.root() / name);
            if (outcome == IndexOutcome::Unreadable) {
                keep.insert(id);
                break;
            }
            if (outcome != IndexOutcome::Found) continue;
            try {
                folders::rename_entry(labs.root() / name, lab_folder(labs.root(), id));
                folders::sync_folder(labs.root());
                log::warn(texts::kLogTarget, "[offline labs] lab {}: restored an interrupted update", id);
            } catch (const Error&) {
                keep.insert(id);
            }
            break;
        }
    }
}

std::optional<std::int64_t> lab_id_of(const std::string& leftover) {
    const std::optional<std::int64_t> id = parse_decimal_i64(leftover.substr(0, leftover.find('.')));
    if (!id || *id < 1) return std::nullopt;
    return id;
}

// What an interrupted download, update or removal left behind, and the
// folder of the earlier layout. Files of such names stay. A download still
// running in another instance on this folder holds its staging folder's
// lock: that lab's leftovers are then its own to settle and stay too.
void clear_leftovers(OfflineLabs& labs) {
    std::vector<std::string> leftovers;
    for (std::string& name : folders::list_folder(labs.root()).names) {
        if (is_leftover_name(name)) leftovers.push_back(std::move(name));
    }
    std::set<std::int64_t> keep;
    std::set<std::string> in_use;
    std::vector<UnusedEntry> claimed;  // held until the removals are done
    if (!leftovers.empty()) {
        const UniqueFd root(::open(labs.root().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        for (const std::string& name : leftovers) {
            if (!is_real_folder(labs.root() / name)) continue;
            std::optional<UnusedEntry> entry;
            if (root) entry = claim_unused_entry(root.get(), name.c_str(), EntryKind::Folder);
            if (entry) {
                claimed.push_back(std::move(*entry));
                continue;
            }
            in_use.insert(name);
            if (const std::optional<std::int64_t> id = lab_id_of(name)) keep.insert(*id);
        }
        recover_lab_copies(labs, leftovers, keep);
    }
    for (const std::string& name : leftovers) {
        const std::optional<std::int64_t> id = lab_id_of(name);
        if (in_use.contains(name) || (id && keep.contains(*id))) continue;
        folders::remove_folder_quietly(labs.root() / name);
    }
    folders::remove_folder_quietly(labs.app_data() / "offline_labs");
}

}  // namespace

net::ClientSettings lab_download_client_settings() {
    net::ClientSettings settings;
    settings.limits.connect = std::chrono::seconds(20);
    settings.limits.total = std::chrono::seconds(300);
    // The listing names https addresses only; a redirect must not leave that.
    settings.redirects = net::follow_https_redirects(10);
    return settings;
}

OfflineLabs::OfflineLabs(fs::path app_data, LabsOptions options)
    : app_data_(std::move(app_data)),
      root_(app_data_ / "offline_labs_v2"),
      credentials_(options.credentials ? std::move(options.credentials) : platform::make_system_credential_store()),
      download_client_(std::move(options.download_client)),
      cipher_([this] {
          // Copies left by an interrupted update count: start-up may still
          // bring one back, and a new key would orphan it.
          const bool has_labs = !lab_ids_in(root_).empty() || has_lab_copies(root_);
          return offline_keys::load_or_create_key(app_data_, offline_keys::kLabsKeyArea, {has_labs, has_labs},
                                                  *credentials_);
      }) {}

std::shared_ptr<const LabIndex> OfflineLabs::cached_index(std::int64_t id) const {
    std::lock_guard lock(cache_mutex_);
    auto it = index_cache_.find(id);
    return it == index_cache_.end() ? nullptr : it->second;
}

void OfflineLabs::cache_index(std::int64_t id, std::shared_ptr<const LabIndex> index) {
    std::shared_ptr<const LabIndex> replaced;  // released outside the lock
    std::lock_guard lock(cache_mutex_);
    auto [it, inserted] = index_cache_.try_emplace(id, index);
    if (!inserted) {
        replaced = std::move(it->second);
        it->second = std::move(index);
    }
}

void OfflineLabs::forget_index(std::int64_t id) {
    std::shared_ptr<const LabIndex> dropped;
    std::lock_guard lock(cache_mutex_);
    auto it = index_cache_.find(id);
    if (it == index_cache_.end()) return;
    dropped = std::move(it->second);
    index_cache_.erase(it);
}

bool OfflineLabs::mark_downloading(std::int64_t id) {
    std::lock_guard lock(downloading_mutex_);
    return downloading_.insert(id).second;
}

void OfflineLabs::release_downloading(std::int64_t id) {
    std::lock_guard lock(downloading_mutex_);
    downloading_.erase(id);
}

bool OfflineLabs::is_downloading(std::int64_t id) const {
    std::lock_guard lock(downloading_mutex_);
    return downloading_.contains(id);
}

std::shared_ptr<OfflineLabs> init_offline_labs(const fs::path& app_data) { return init_offline_labs(app_data, {}); }

std::shared_ptr<OfflineLabs> init_offline_labs(const fs::path& app_data, LabsOptions options) {
    auto labs = std::make_shared<OfflineLabs>(app_data, std::move(options));
    clear_leftovers(*labs);
    return labs;
}

std::vector<std::int64_t> list_lab_ids(const OfflineLabs& labs) { return lab_ids_in(labs.root()); }

}  // namespace velquor::offline_labs
