#include "modules/offline_attempts/attempt_store.hpp"

#include <algorithm>
#include <exception>
#include <map>
#include <string>

#include "crypto/digest.hpp"
#include "modules/offline_attempts/attempt_texts.hpp"
#include "types/attempts/attempt_values.hpp"
#include "util/error.hpp"
#include "util/json/read_error.hpp"
#include "util/json/record.hpp"
#include "util/log/log.hpp"

namespace velquor::offline_attempts {

using types::attempts::AnswerKey;
using types::attempts::LocalAttempt;

namespace {

// Beside the attempts, under keys no attempt id takes (ids are upper-case
// base32), a guide to the started ones, so that finding one never opens
// every attempt: per placement an item "open_<SHA-256 of the placement id>"
// holding the ids of its started attempts (a JSON array; one, as begin
// keeps it), and "open_guide" once the guide is kept. The guide is only a
// pointer: what it names is loaded and checked, and ids that name nothing
// open (an attempt that ended, a save cut short) are dropped when met. A
// started attempt is entered before it is first saved; a guide not yet kept
// (data from before it) or with an entry that does not read is made anew
// from the attempts.
constexpr std::string_view kGuidePrefix = "open_";
constexpr std::string_view kGuideMadeKey = "open_guide";
using GuideEntry = std::vector<std::string>;

bool is_guide_key(std::string_view key) { return key.starts_with(kGuidePrefix); }
bool is_running(const LocalAttempt& a) { return a.status == types::attempts::kStatusStarted; }

std::string guide_key(std::string_view placement_id) {
    return std::string(kGuidePrefix) + crypto::sha256_hex(placement_id);
}

void put_entry(offline_vault::OfflineVault& vault, std::int64_t user_id, const std::string& key,
               const GuideEntry& ids) {
    if (ids.empty()) offline_vault::vault_delete(vault, user_id, texts::kAttemptsNamespace, key);
    else offline_vault::vault_put(vault, user_id, texts::kAttemptsNamespace, key, json::write_text(ids));
}

void make_guide(offline_vault::OfflineVault& vault, std::int64_t user_id) {
    const std::vector<LocalAttempt> attempts = list_attempt_records(vault, user_id);
    // Nothing stored, nothing written: the next look is as quick.
    if (attempts.empty()) return;
    std::map<std::string, GuideEntry> entries;
    for (const LocalAttempt& a : attempts)
        if (is_running(a)) entries[guide_key(a.placement_id)].push_back(a.id);
    for (const auto& [key, ids] : entries) put_entry(vault, user_id, key, ids);
    offline_vault::vault_put(vault, user_id, texts::kAttemptsNamespace, kGuideMadeKey, "1");
}

void ensure_guide(offline_vault::OfflineVault& vault, std::int64_t user_id) {
    try {
        if (offline_vault::vault_get(vault, user_id, texts::kAttemptsNamespace, kGuideMadeKey)) return;
    } catch (const Error& e) {
        log::warn(texts::kLogTarget, "[offline attempts] the open attempts' guide is made anew: {}", e.full_text());
    }
    make_guide(vault, user_id);
}

std::optional<GuideEntry> read_entry(offline_vault::OfflineVault& vault, std::int64_t user_id,
                                     const std::string& key) {
    const std::optional<std::string> text = offline_vault::vault_get(vault, user_id, texts::kAttemptsNamespace, key);
    if (!text) return std::nullopt;
    return json::read_text<GuideEntry>(*text);
}

// The ids the guide holds under `key`; the caller ensured the guide.
GuideEntry guide_entry(offline_vault::OfflineVault& vault, std::int64_t user_id, const std::string& key) {
    try {
        return read_entry(vault, user_id, key).value_or(GuideEntry{});
    } catch (const Error& e) {  // json::ReadError included
        log::warn(texts::kLogTarget, "[offline attempts] the open attempts' guide is made anew: {}", e.full_text());
    }
    offline_vault::vault_delete(vault, user_id, texts::kAttemptsNamespace, key);
    make_guide(vault, user_id);
    return read_entry(vault, user_id, key).value_or(GuideEntry{});
}

// The attempts the entry names that are still open for the placement it is
// kept under, in ascending id order; the others are dropped from it. The
// caller ensured the guide.
std::vector<LocalAttempt> guided_attempts(offline_vault::OfflineVault& vault, std::int64_t user_id,
                                          const std::string& key) {
    const GuideEntry ids = guide_entry(vault, user_id, key);
    std::vector<LocalAttempt> open;
    GuideEntry kept;
    for (const std::string& id : ids) {
        try {
            LocalAttempt a = load_attempt(vault, user_id, id);
            if (!is_running(a) || guide_key(a.placement_id) != key) continue;
            kept.push_back(id);
            open.push_back(std::move(a));
        } catch (const Error& e) {
            log::warn(texts::kLogTarget, "[offline attempts] left out {}: {}", id, e.full_text());
        }
    }
    if (kept.size() != ids.size()) put_entry(vault, user_id, key, kept);
    std::sort(open.begin(), open.end(), [](const LocalAttempt& x, const LocalAttempt& y) { return x.id < y.id; });
    return open;
}

}  // namespace

LocalAttempt load_attempt(offline_vault::OfflineVault& vault, std::int64_t user_id, std::string_view attempt_id) {
    if (is_guide_key(attempt_id)) throw Error(std::string(texts::kNotOnThisComputer));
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
    if (is_running(attempt)) {
        // Entered first: a save cut short leaves an id naming nothing,
        // never a started attempt the guide does not know.
        const std::string key = guide_key(attempt.placement_id);
        ensure_guide(vault, user_id);
        GuideEntry ids = guide_entry(vault, user_id, key);
        if (std::find(ids.begin(), ids.end(), attempt.id) == ids.end()) {
            ids.push_back(attempt.id);
            put_entry(vault, user_id, key, ids);
        }
    }
    offline_vault::vault_put(vault, user_id, texts::kAttemptsNamespace, attempt.id, text);
}

std::vector<LocalAttempt> list_attempt_records(offline_vault::OfflineVault& vault, std::int64_t user_id) {
    std::vector<std::string> keys = offline_vault::vault_list(vault, user_id, texts::kAttemptsNamespace);
    std::erase_if(keys, [](const std::string& key) { return is_guide_key(key); });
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

std::optional<LocalAttempt> find_open_attempt(offline_vault::OfflineVault& vault, std::int64_t user_id,
                                              const std::string& placement_id) {
    ensure_guide(vault, user_id);
    std::vector<LocalAttempt> open = guided_attempts(vault, user_id, guide_key(placement_id));
    if (open.empty()) return std::nullopt;
    return std::move(open.front());
}

std::vector<LocalAttempt> open_attempt_records(offline_vault::OfflineVault& vault, std::int64_t user_id) {
    ensure_guide(vault, user_id);  // once, not per placement
    std::vector<LocalAttempt> open;
    for (const std::string& key : offline_vault::vault_list(vault, user_id, texts::kAttemptsNamespace)) {
        if (!is_guide_key(key) || key == kGuideMadeKey) continue;
        for (LocalAttempt& a : guided_attempts(vault, user_id, key)) open.push_back(std::move(a));
    }
    std::sort(open.begin(), open.end(), [](const LocalAttempt& x, const LocalAttempt& y) { return x.id < y.id; });
    return open;
}

std::optional<AnswerKey> load_answer_key(offline_vault::OfflineVault& vault, std::int64_t user_id,
                                         const LocalAttempt& attempt) {
    std::optional<AnswerKey> key;
    try {
        // Read where it was opened: the key's text is not copied.
        offline_vault::vault_read(vault, user_id, texts::kKeysNamespace, attempt.placement_id,
                                  [&](std::string_view text) { key = types::attempts::parse_answer_key(text); });
        if (!key) return std::nullopt;
    } catch (const Error& e) {  // KeyTooLarge included
        log::warn(texts::kLogTarget, "[offline attempts] a stored key can't be read: {}", e.full_text());
        return std::nullopt;
    }
    if (!attempt.version_hash || *attempt.version_hash != key->version_hash) return std::nullopt;
    return key;
}

}  // namespace velquor::offline_attempts
