#pragma once
// Set-up the vault's tests share: one computer's app-data folder and
// credential store.
#include <gtest/gtest.h>

#include <memory>
#include <string_view>

#include "fixtures/temp_dir.hpp"
#include "modules/offline_vault/offline_vault.hpp"
#include "fixtures/credential_store_memory.hpp"

namespace velquor::offline_vault::vault_test {

// Where the vault keeps its key in the credential store.
inline constexpr std::string_view kService = "app.velquor.desk.placement-offline";
inline constexpr std::string_view kUser = "vault-encryption-key";

// A fresh app-data folder and an in-memory credential store; each start() is
// one run of the app over them.
struct VaultMachine {
    velquor::testing::TempDir dir;
    std::shared_ptr<velquor::testing::MemoryCredentialStore> store = std::make_shared<velquor::testing::MemoryCredentialStore>();

    std::shared_ptr<OfflineVault> start() const { return init_offline_vault(dir.path(), store); }
};

// A machine with the app's vault already started.
class VaultTest : public ::testing::Test, protected VaultMachine {
protected:
    std::shared_ptr<OfflineVault> vault = start();
};

}  // namespace velquor::offline_vault::vault_test
