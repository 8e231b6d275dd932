// The vault's state and the initialiser of its key cell.
#include <sys/stat.h>

#include "modules/offline_keys/key_loader.hpp"
#include "modules/offline_vault/offline_vault.hpp"
#include "platform/process_start_time.hpp"
#include "util/atomic_file.hpp"
#include "util/whole_file.hpp"

namespace velquor::offline_vault {
namespace fs = std::filesystem;

namespace {

// Whether the folder holds anything a new key would orphan. Folders alone do
// not count here (they still bring the warning of a lost key): vault_put
// makes the user and namespace folders before its first key load, and a
// fresh machine without a store must still get a key-file key then. Files of
// any kind count, and so does anything that cannot be looked at.
bool holds_sealed_data(const fs::path& folder, int depth) {
    FolderListing listing = list_folder(folder);
    if (listing.error != 0) return depth > 0;  // the vault folder itself missing: no data
    for (const std::string& name : listing.names) {
        struct stat st {};
        const fs::path entry = folder / name;
        if (::lstat(entry.c_str(), &st) != 0) return true;
        if (!S_ISDIR(st.st_mode)) return true;
        if (depth < 8 && holds_sealed_data(entry, depth + 1)) return true;
    }
    return false;
}

// A save killed between writing its temporary file and the rename leaves
// "<item>.<hex>.tmp" (up to 64 MiB) in a namespace folder (the attempts'
// among them). Those last changed before this process started and no
// longer held by their writer belong to no running save.
void remove_stale_temp_files_below(const fs::path& root) {
    const auto started = platform::process_start_time();
    for (const std::string& user : list_folder(root).names) {
        for (const std::string& ns : list_folder(root / user).names)
            velquor::remove_stale_temp_files(
                root / user / ns, [](std::string_view name) { return name.ends_with(".tmp"); }, started);
    }
}

}  // namespace

OfflineVault::OfflineVault(fs::path app_data, std::shared_ptr<platform::CredentialStore> store)
    : app_data_(std::move(app_data)),
      root_(app_data_ / "placement_offline" / "vault"),
      store_(std::move(store)),
      cipher_([this] {
          offline_keys::AreaData data;
          const FolderListing top = list_folder(root_);
          data.entries = top.error == 0 && !top.names.empty();
          data.sealed = holds_sealed_data(root_, 0);
          return offline_keys::load_or_create_key(app_data_, offline_keys::kVaultKeyArea, data, *store_);
      }) {}

std::shared_ptr<OfflineVault> init_offline_vault(const fs::path& app_data) {
    return init_offline_vault(app_data, platform::make_system_credential_store());
}

std::shared_ptr<OfflineVault> init_offline_vault(const fs::path& app_data,
                                                 std::shared_ptr<platform::CredentialStore> store) {
    auto vault = std::make_shared<OfflineVault>(app_data, std::move(store));
    remove_stale_temp_files_below(vault->root());
    return vault;
}

}  // namespace velquor::offline_vault
