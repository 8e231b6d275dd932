#pragma once
// Downloaded answer keys in the learner's vault ("answer_keys", one item per
// placement id, the key's text kept as received) and the summaries that are
// all the front end ever sees of them. No lock: each key is one vault item.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "modules/offline_vault/offline_vault.hpp"
#include "types/attempts/key_records.hpp"

namespace velquor::offline_attempts {

inline constexpr std::string_view kKeyUnreadable = "The test's data couldn't be read. Try again.";
inline constexpr std::string_view kKeysUnreadable = "The tests' data couldn't be read. Try again.";
inline constexpr std::string_view kTestTooLarge = "The test's data is too large to be made available offline.";
inline constexpr std::string_view kTestsTooLarge = "The tests' data is too large to be made available offline.";
inline constexpr std::string_view kTooManyKeys = "The school sent more tests than can be made available offline at once.";

// The most keys one company answer may store: each is a file of its own.
inline constexpr std::size_t kMaxCompanyKeys = 1000;

// Non-empty, ASCII letters and digits only.
bool is_plain_id(std::string_view id);

// The text must read as an AnswerKey naming this placement, byte for byte;
// a key too large to be marked (types::attempts::KeyTooLarge) is refused
// with kTestTooLarge, and in a company answer with kTestsTooLarge.
types::attempts::TestKeySummary store_answer_key(offline_vault::OfflineVault& vault, std::int64_t user_id,
                                                 std::string_view placement_id, std::string_view key_text);

// Reads the whole body first, straight from its text, and refuses more than
// max_keys keys; then stores key by key, each written back as compact JSON
// (one key's value tree at a time). A failing key stops the rest; those
// stored before it stay.
types::attempts::CompanyKeysResult store_company_keys(offline_vault::OfflineVault& vault, std::int64_t user_id,
                                                      std::string_view body,
                                                      std::size_t max_keys = kMaxCompanyKeys);

// In ascending placement id, each read without its questions. A key that no
// longer reads is left out; one the vault cannot open is left out with a
// warning.
std::vector<types::attempts::TestKeySummary> list_test_keys(offline_vault::OfflineVault& vault,
                                                            std::int64_t user_id);

}  // namespace velquor::offline_attempts
