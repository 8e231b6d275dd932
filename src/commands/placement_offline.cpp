// Vault, placement-attempt and answer-key commands.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/families.hpp"
#include "modules/offline_vault/vault_commands.hpp"

namespace velquor::commands {

namespace {

using offline_vault::OfflineVault;

void register_vault_commands(shell::Dispatcher& d) {
    d.add("offline_vault_get", [](std::shared_ptr<OfflineVault> vault, std::int64_t user_id, std::string ns,
                                  std::string key) -> std::optional<std::string> {
        return offline_vault::offline_vault_get(*vault, user_id, ns, key);
    });
    d.add("offline_vault_put", [](std::shared_ptr<OfflineVault> vault, std::int64_t user_id, std::string ns,
                                  std::string key, std::string value) {
        offline_vault::offline_vault_put(*vault, user_id, ns, key, value);
    });
    d.add("offline_vault_delete",
          [](std::shared_ptr<OfflineVault> vault, std::int64_t user_id, std::string ns, std::string key) {
              offline_vault::offline_vault_delete(*vault, user_id, ns, key);
          });
    // Asynchronous: the listing runs inside the command's task, on its worker.
    d.add("offline_vault_list", [](std::shared_ptr<OfflineVault> vault, std::int64_t user_id,
                                   std::string ns) -> std::vector<std::string> {
        return offline_vault::vault_list_public(*vault, user_id, ns);
    });
}

}  // namespace

void register_placement_offline_commands(shell::Dispatcher& d) {
    // Answered by the core itself, whatever the arguments.
    d.add("offline_prep_supported", [] { return true; });
    register_vault_commands(d);
}

}  // namespace velquor::commands
