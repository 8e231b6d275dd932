// The labs state, its start-up clean-up, the lab listing and the
// initialiser of the labs key cell.
#include <chrono>

#include "modules/offline_keys/key_loader.hpp"
#include "modules/offline_labs/lab_folders.hpp"
#include "modules/offline_labs/lab_names.hpp"
#include "modules/offline_labs/offline_labs.hpp"
#include "net/redirect_rule.hpp"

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

// What an interrupted download or removal left behind, and the folder of
// the earlier layout. Files of such names stay.
void clear_leftovers(const fs::path& app_data, const fs::path& root) {
    for (const std::string& name : folders::list_folder(root).names) {
        if (name.find(".staging-") == std::string::npos && name.find(".old-") == std::string::npos) continue;
        folders::remove_folder_quietly(root / name);
    }
    folders::remove_folder_quietly(app_data / "offline_labs");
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
          const bool has_labs = !lab_ids_in(root_).empty();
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
    clear_leftovers(labs->app_data(), labs->root());
    return labs;
}

std::vector<std::int64_t> list_lab_ids(const OfflineLabs& labs) { return lab_ids_in(labs.root()); }

}  // namespace velquor::offline_labs
