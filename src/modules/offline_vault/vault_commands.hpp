#pragma once
// The bodies of the front end's four vault commands. Each refuses the
// namespaces kept for the placement attempts before anything else, then
// hands over to the vault store; its texts pass through unchanged.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/offline_vault/offline_vault.hpp"

namespace velquor::offline_vault {

// "answer_keys" and "local_attempts", compared byte for byte.
bool is_reserved_namespace(std::string_view ns) noexcept;

// The value as text, or nothing; a value that is not UTF-8 is damage.
std::optional<std::string> offline_vault_get(OfflineVault& vault, std::int64_t user_id,
                                             std::string_view ns, std::string_view key);
// The same as the command's answer: the value as a JSON string, escaped
// straight from where it was opened, or null.
std::string offline_vault_get_json(OfflineVault& vault, std::int64_t user_id, std::string_view ns,
                                   std::string_view key);
void offline_vault_put(OfflineVault& vault, std::int64_t user_id, std::string_view ns,
                       std::string_view key, std::string_view value);
void offline_vault_delete(OfflineVault& vault, std::int64_t user_id, std::string_view ns,
                          std::string_view key);
// The body of "offline_vault_list".
std::vector<std::string> vault_list_public(OfflineVault& vault, std::int64_t user_id,
                                           std::string_view ns);

}  // namespace velquor::offline_vault
