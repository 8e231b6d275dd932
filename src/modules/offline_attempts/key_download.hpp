#pragma once
// Fetching answer keys from the school's server and storing them: one
// placement test's key, or the keys of all of a company's tests at once.
// Both are blocking (run them on the blocking pool) and end early when the
// cancel token is raised. The learner's token goes out only as the bearer
// authorization and is never logged.
//
//   GET  {apiBase}/offline/tests/{placementId}/key[?version=…]
//   POST {apiBase}/offline/companies/{companyId}/keys   {"versions":{…}}
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "modules/offline_attempts/answer_key_store.hpp"
#include "modules/offline_vault/offline_vault.hpp"
#include "net/http_client.hpp"
#include "runtime/cancel_token.hpp"
#include "types/attempts/key_records.hpp"

namespace velquor::offline_attempts {

inline constexpr std::string_view kTestNotOffline = "That test can't be made available offline.";
inline constexpr std::string_view kTestNotNow = "That test can't be made available offline right now.";
inline constexpr std::string_view kTestNoConnection = "Connect to the internet to make this test available offline.";
inline constexpr std::string_view kTestsNotOffline = "These tests can't be made available offline.";
inline constexpr std::string_view kTestsNotNow = "These tests can't be made available offline right now.";
inline constexpr std::string_view kTestsNoConnection =
    "Connect to the internet to make these tests available offline.";
// Put before the server's message when it refuses one test's key (403, 409).
inline constexpr std::string_view kKeyRefusedPrefix = "KEY_REFUSED:";

struct KeyDownloadSettings {
    // The client's defaults: no user agent, at most 10 redirects, http allowed.
    net::ClientSettings client;
    // Each limit covers the whole exchange, connecting to the last body byte.
    std::chrono::milliseconds test_limit{10'000};
    std::chrono::milliseconds company_limit{90'000};
    // Bodies beyond these are not read further: the answer is too large.
    std::size_t test_body_cap = 64u << 20;
    std::size_t company_body_cap = 64u << 20;
    // The most keys one company answer may store.
    std::size_t company_max_keys = kMaxCompanyKeys;
};

types::attempts::TestKeySummary download_test_key(offline_vault::OfflineVault& vault, std::int64_t user_id,
                                                  std::string_view placement_id, std::string_view api_base,
                                                  std::string_view token, const std::optional<std::string>& version,
                                                  const runtime::CancelToken& cancel,
                                                  const KeyDownloadSettings& settings = {});

types::attempts::CompanyKeysResult download_company_keys(offline_vault::OfflineVault& vault, std::int64_t user_id,
                                                         std::string_view company_id, std::string_view api_base,
                                                         std::string_view token,
                                                         const std::map<std::string, std::string>& versions,
                                                         const runtime::CancelToken& cancel,
                                                         const KeyDownloadSettings& settings = {});

// application/x-www-form-urlencoded: "a b&c" -> "a+b%26c".
std::string form_encode(std::string_view text);

}  // namespace velquor::offline_attempts
