#pragma once
// Downloaded answer keys in the learner's vault ("answer_keys", one item per
// placement id, the key's text kept as received) and the summaries that are
// all the front end ever sees of them. No lock: each key is one vault item.
#include <cstdint>
#include <string_view>
#include <vector>

#include "modules/offline_vault/offline_vault.hpp"
#include "types/attempts/key_records.hpp"

namespace velquor::offline_attempts {

inline constexpr std::string_view kKeyUnreadable = "The test's data couldn't be read. Try again.";
inline constexpr std::string_view kKeysUnreadable = "The tests' data couldn't be read. Try again.";

// Non-empty, ASCII letters and digits only.
bool is_plain_id(std::string_view id);

// The text must read as an AnswerKey naming this placement, byte for byte.
types::attempts::TestKeySummary store_answer_key(offline_vault::OfflineVault& vault, std::int64_t user_id,
                                                 std::string_view placement_id, std::string_view key_text);

// Reads the whole body first; then stores key by key, each written back as
// compact JSON. A failing key stops the rest; those stored before it stay.
types::attempts::CompanyKeysResult store_company_keys(offline_vault::OfflineVault& vault, std::int64_t user_id,
                                                      std::string_view body);

// In ascending placement id. A key that no longer reads is left out; one the
// vault cannot open is left out with a warning.
std::vector<types::attempts::TestKeySummary> list_test_keys(offline_vault::OfflineVault& vault,
                                                            std::int64_t user_id);

}  // namespace velquor::offline_attempts
