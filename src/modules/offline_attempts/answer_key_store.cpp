#include "modules/offline_attempts/answer_key_store.hpp"

#include <optional>
#include <string>

#include "modules/offline_attempts/attempt_texts.hpp"
#include "types/attempts/answer_key.hpp"
#include "util/error.hpp"
#include "util/json/read_error.hpp"
#include "util/json/writer.hpp"
#include "util/log/log.hpp"

namespace velquor::offline_attempts {

using types::attempts::AnswerKey;
using types::attempts::CompanyKeysResult;
using types::attempts::TestKeySummary;

namespace {

TestKeySummary summary_of(const AnswerKey& key) {
    return {key.placement_id, key.version_hash, key.given_time, types::attempts::has_code(key)};
}

std::optional<AnswerKey> read_key(std::string_view text) {
    try {
        return types::attempts::parse_answer_key(text);
    } catch (const json::ReadError&) {
        return std::nullopt;
    }
}

// The entry's placement id when it is an object whose "placement_id" is a
// plain id.
const std::string* entry_placement_id(const json::Value& entry) {
    if (!entry.is_object()) return nullptr;
    const json::Value* id = entry.find("placement_id");
    if (!id || !id->is_string() || !is_plain_id(id->as_string())) return nullptr;
    return &id->as_string();
}

}  // namespace

bool is_plain_id(std::string_view id) {
    if (id.empty()) return false;
    for (const char c : id) {
        const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!alnum) return false;
    }
    return true;
}

TestKeySummary store_answer_key(offline_vault::OfflineVault& vault, std::int64_t user_id,
                                std::string_view placement_id, std::string_view key_text) {
    const std::optional<AnswerKey> key = read_key(key_text);
    if (!key || key->placement_id != placement_id) throw Error(std::string(kKeyUnreadable));
    offline_vault::vault_put(vault, user_id, texts::kKeysNamespace, placement_id, key_text);
    return summary_of(*key);
}

CompanyKeysResult store_company_keys(offline_vault::OfflineVault& vault, std::int64_t user_id,
                                     std::string_view body) {
    types::attempts::Answer answer;
    try {
        answer = json::read_text<types::attempts::Answer>(body);
    } catch (const json::ReadError&) {
        throw Error(std::string(kKeysUnreadable));
    }
    CompanyKeysResult result;
    result.held.reserve(answer.keys.size());
    for (const json::Value& entry : answer.keys) {
        const std::string* id = entry_placement_id(entry);
        if (!id) throw Error(std::string(kKeysUnreadable));
        result.held.push_back(store_answer_key(vault, user_id, *id, json::write(entry)));
    }
    result.skipped = std::move(answer.skipped);
    return result;
}

std::vector<TestKeySummary> list_test_keys(offline_vault::OfflineVault& vault, std::int64_t user_id) {
    std::vector<TestKeySummary> summaries;
    for (const std::string& item : offline_vault::vault_list(vault, user_id, texts::kKeysNamespace)) {
        std::optional<std::string> text;
        try {
            text = offline_vault::vault_get(vault, user_id, texts::kKeysNamespace, item);
        } catch (const Error& e) {
            // One damaged key must not hide the others, as with attempts.
            log::warn(texts::kLogTarget, "[offline attempts] left out the key {}: {}", item, e.full_text());
            continue;
        }
        if (!text) continue;  // removed since the listing
        if (const std::optional<AnswerKey> key = read_key(*text)) summaries.push_back(summary_of(*key));
    }
    return summaries;
}

}  // namespace velquor::offline_attempts
