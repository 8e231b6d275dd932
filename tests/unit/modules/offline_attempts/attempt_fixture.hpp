#pragma once
// A vault in a temporary folder with the in-memory credential store, and
// attempt and key records to put in it.
#include <cstdint>
#include <memory>
#include <string>

#include "fixtures/error_of.hpp"
#include "fixtures/temp_dir.hpp"
#include "modules/offline_vault/offline_vault.hpp"
#include "fixtures/credential_store_memory.hpp"
#include "types/attempts/local_attempt.hpp"
#include "modules/offline_attempts/attempt_engine.hpp"
#include "util/error.hpp"
#include "util/manual_clock.hpp"

namespace velquor::offline_attempts::testing {

inline constexpr std::int64_t kUser = 7;

class VaultFixture {
public:
    velquor::testing::TempDir dir;
    std::shared_ptr<velquor::testing::MemoryCredentialStore> store = std::make_shared<velquor::testing::MemoryCredentialStore>();
    std::shared_ptr<offline_vault::OfflineVault> vault = offline_vault::init_offline_vault(dir.path(), store);
};

// The vault with an engine on a clock the test moves.
class EngineFixture : public VaultFixture {
public:
    static constexpr std::uint64_t kStartWall = 1'714'557'600'000;  // 2024-05-01T10:00:00Z
    ManualClock clock{kStartWall, 1'000};
    AttemptEngine engine{clock};
};

// A new attempt as begin makes it.
inline types::attempts::LocalAttempt started_attempt(std::string id, std::string placement = "P1") {
    types::attempts::LocalAttempt a;
    a.id = std::move(id);
    a.placement_id = std::move(placement);
    a.version_hash = "v1";
    a.given_minutes = 30;
    a.status = "STARTED";
    a.started_at_ms = 1'714'557'600'000;
    a.last_wall_ms = a.started_at_ms;
    a.revision = 1;
    a.sync_state = "waiting";
    return a;
}

using velquor::testing::error_of;

}  // namespace velquor::offline_attempts::testing
