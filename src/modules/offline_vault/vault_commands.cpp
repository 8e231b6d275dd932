/*
 * Stands between the front end and the vault store: each command passes the namespace check first
 * and only then reaches the store, which does its own checks of user, namespace and key. The two
 * reading commands also require UTF-8, because the store takes a value as plain bytes. No state is
 * kept here.
 */
#include "modules/offline_vault/vault_commands.hpp"

#include "modules/offline_vault/vault_texts.hpp"
#include "util/error.hpp"
#include "util/json/writer.hpp"
#include "util/utf8.hpp"

namespace velquor::offline_vault {
namespace {

// Throws the same text that vault_area_dir gives for a malformed namespace, so the answer does not
// reveal that the area is reserved.
void refuse_reserved(std::string_view ns) {
    if (is_reserved_namespace(ns)) throw Error(std::string(texts::kNoSuchArea));
}

}  // namespace

bool is_reserved_namespace(std::string_view ns) noexcept {
    return ns == "answer_keys" || ns == "local_attempts";
}

std::optional<std::string> offline_vault_get(OfflineVault& vault, std::int64_t user_id,
                                             std::string_view ns, std::string_view key) {
    refuse_reserved(ns);
    std::optional<std::string> value = vault_get(vault, user_id, ns, key);
    if (value && !is_valid_utf8(*value)) throw Error(std::string(texts::kDamaged));
    return value;
}

std::string offline_vault_get_json(OfflineVault& vault, std::int64_t user_id, std::string_view ns,
                                   std::string_view key) {
    refuse_reserved(ns);
    std::string text;
    // A throw in here passes through vault_read, which still wipes the opened bytes on the way
    // out.
    const bool found = vault_read(vault, user_id, ns, key, [&](std::string_view value) {
        if (!is_valid_utf8(value)) throw Error(std::string(texts::kDamaged));
        text.reserve(value.size() + 2);  // most values need little escaping
        json::append_string(text, value);
    });
    // Bare null means no item; a stored value of the four letters null comes back in quotes.
    if (!found) return "null";
    return text;
}

void offline_vault_put(OfflineVault& vault, std::int64_t user_id, std::string_view ns,
                       std::string_view key, std::string_view value) {
    refuse_reserved(ns);
    vault_put(vault, user_id, ns, key, value);
}

void offline_vault_delete(OfflineVault& vault, std::int64_t user_id, std::string_view ns,
                          std::string_view key) {
    refuse_reserved(ns);
    vault_delete(vault, user_id, ns, key);
}

std::vector<std::string> vault_list_public(OfflineVault& vault, std::int64_t user_id,
                                           std::string_view ns) {
    refuse_reserved(ns);
    return vault_list(vault, user_id, ns);
}

}  // namespace velquor::offline_vault
