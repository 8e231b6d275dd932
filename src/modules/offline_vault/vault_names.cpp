// Where an item lives: the area folder and the item file's name.
#include <string>

#include "crypto/digest.hpp"
#include "modules/offline_vault/offline_vault.hpp"
#include "modules/offline_vault/vault_texts.hpp"
#include "util/error.hpp"

namespace velquor::offline_vault {

namespace {

bool valid_namespace(std::string_view ns) noexcept {
    if (ns.empty() || ns.size() > kMaxNamespaceBytes) return false;
    for (char c : ns) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '_';
        if (!ok) return false;
    }
    return true;
}

}  // namespace

std::filesystem::path vault_area_dir(const OfflineVault& vault, std::int64_t user_id,
                                     std::string_view ns) {
    if (user_id < 1) throw Error(std::string(texts::kNoStudent));
    if (!valid_namespace(ns)) throw Error(std::string(texts::kNoSuchArea));
    // The namespace's characters make a plain folder name: no separators, no dots.
    return vault.root() / std::to_string(user_id) / std::string(ns);
}

std::string vault_item_file_name(std::string_view ns, std::string_view key) {
    crypto::Sha256 digest;
    digest.update(ns);
    digest.update(std::string_view("\0", 1));
    digest.update(key);
    return digest.finish_hex();
}

}  // namespace velquor::offline_vault
