#include "modules/offline_attempts/attempt_store.hpp"

#include <exception>
#include <string>

#include "modules/offline_attempts/attempt_texts.hpp"
#include "util/error.hpp"
#include "util/json/read_error.hpp"
#include "util/log/log.hpp"

namespace velquor::offline_attempts {

using types::attempts::AnswerKey;
using types::attempts::LocalAttempt;

LocalAttempt load_attempt(offline_vault::OfflineVault& vault, std::int64_t user_id, std::string_view attempt_id) {
    const std::optional<std::string> text =
        offline_vault::vault_get(vault, user_id, texts::kAttemptsNamespace, attempt_id);
    if (!text) throw Error(std::string(texts::kNotOnThisComputer));
    try {
        return types::attempts::parse_local_attempt(*text);
    } catch (const json::ReadError&) {
        // The reader's wording would only confuse the learner.
        throw Error(std::string(texts::kDamaged));
    }
}

void save_attempt(offline_vault::OfflineVault& vault, std::int64_t user_id, const LocalAttempt& attempt) {
    std::string text;
    try {
        text = types::attempts::write_local_attempt(attempt);
    } catch (...) {
        throw Error(std::string(texts::kCannotSave) + describe(std::current_exception()));
    }
    offline_vault::vault_put(vault, user_id, texts::kAttemptsNamespace, attempt.id, text);
}

std::vector<LocalAttempt> list_attempt_records(offline_vault::OfflineVault& vault, std::int64_t user_id) {
    const std::vector<std::string> keys = offline_vault::vault_list(vault, user_id, texts::kAttemptsNamespace);
    std::vector<LocalAttempt> attempts;
    attempts.reserve(keys.size());
    for (const std::string& key : keys) {
        try {
            attempts.push_back(load_attempt(vault, user_id, key));
        } catch (const Error& e) {
            log::warn(texts::kLogTarget, "[offline attempts] left out {}: {}", key, e.full_text());
        }
    }
    return attempts;
}

std::optional<AnswerKey> load_answer_key(offline_vault::OfflineVault& vault, std::int64_t user_id,
                                         const LocalAttempt& attempt) {
    std::optional<AnswerKey> key;
    try {
        const std::optional<std::string> text =
            offline_vault::vault_get(vault, user_id, texts::kKeysNamespace, attempt.placement_id);
        if (!text) return std::nullopt;
        key = types::attempts::parse_answer_key(*text);
    } catch (const Error& e) {
        log::warn(texts::kLogTarget, "[offline attempts] a stored key can't be read: {}", e.full_text());
        return std::nullopt;
    }
    if (!attempt.version_hash || *attempt.version_hash != key->version_hash) return std::nullopt;
    return key;
}

}  // namespace velquor::offline_attempts
