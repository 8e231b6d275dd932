#include "modules/offline_attempts/answer_key_store.hpp"

#include <optional>
#include <string>

#include "modules/offline_attempts/attempt_texts.hpp"
#include "types/attempts/answer_key.hpp"
#include "util/error.hpp"
#include "util/json/compact.hpp"
#include "util/json/error_text.hpp"
#include "util/json/read_error.hpp"
#include "util/json/record.hpp"
#include "util/json/source.hpp"
#include "util/log/log.hpp"

namespace velquor::offline_attempts {

using types::attempts::CompanyKeysResult;
using types::attempts::TestKeySummary;

namespace {

// Checked whole, but only the summary kept: a key's questions are read
// where it is used. The key's reader passes over members it does not know
// at any depth, so the reader's depth limit is checked on its own.
std::optional<TestKeySummary> key_summary(std::string_view text) {
    try {
        return types::attempts::check_answer_key(text);
    } catch (const json::ReadError&) {
        return std::nullopt;
    }
}

std::optional<TestKeySummary> checked_key(std::string_view text) {
    try {
        json::check_text(text);
    } catch (const json::ReadError&) {
        return std::nullopt;
    }
    return key_summary(text);
}

std::optional<TestKeySummary> read_summary(std::string_view text) {
    try {
        return types::attempts::read_key_summary(text);
    } catch (const json::ReadError&) {
        return std::nullopt;
    }
}

class TooManyKeys {};

// The body of a successful company download, with each key left as its
// text: {"keys": [...], "skipped": [...]} or [[...], [...]], `skipped` may be
// absent; the keys are meant to be answer keys and are checked one by one.
// Throws json::ReadError, or TooManyKeys past max_keys.
struct CompanyAnswer {
    std::vector<std::string_view> keys;
    std::vector<types::attempts::SkippedKey> skipped;
};

// One walk: each value is held to the reader's rules and depth limit as it
// is passed over, and a fault anywhere in the answer wins over too many keys.
CompanyAnswer read_company_answer(std::string_view body, std::size_t max_keys) {
    json::TextSource src(body);
    CompanyAnswer out;
    bool too_many = false;
    const auto read_keys = [&] {
        src.begin_array();
        while (src.next_element()) {
            const std::string_view key = json::checked_value_text(src);
            if (out.keys.size() == max_keys) too_many = true;
            else out.keys.push_back(key);
        }
        src.end_array();
    };
    // The skipped list's reader passes over members it does not know.
    const auto read_skipped = [&] {
        const json::TextSource::Mark at = src.mark();
        json::check_value(src);
        src.restore(at);
        json::Codec<std::vector<types::attempts::SkippedKey>>::read(src, out.skipped);
    };
    switch (src.peek()) {
    case json::Token::object: {
        bool keys = false;
        bool skipped = false;
        src.begin_object();
        while (src.next_key()) {
            const std::string_view key = src.key();
            bool* seen = key == "keys" ? &keys : key == "skipped" ? &skipped : nullptr;
            if (seen && *seen) src.fail_in_object(json::duplicate_field(key));
            src.member_value();
            if (!seen) {
                json::check_value(src);
                continue;
            }
            *seen = true;
            if (seen == &keys) read_keys();
            else read_skipped();
        }
        src.end_object();
        if (!keys) src.fail(json::missing_field("keys"));
        break;
    }
    case json::Token::array:
        src.begin_array();
        if (!src.next_element()) src.fail(json::missing_field("keys"));
        read_keys();
        if (src.next_element()) read_skipped();
        src.end_array();
        break;
    default: src.fail_invalid_type("struct Answer");
    }
    src.finish();
    if (too_many) throw TooManyKeys{};
    return out;
}

// The entry written back compactly, members in the order received.
std::string compact_entry(std::string_view text) {
    std::string out;
    json::write_compact(out, text);
    return out;
}

// The entry's "placement_id" when the entry is an object and that member is a
// text (its other members skipped unread; the compact form repeats no key).
std::optional<std::string> entry_placement_id(std::string_view compact) {
    json::TextSource src(compact);
    if (src.peek() != json::Token::object) return std::nullopt;
    std::optional<std::string> id;
    src.begin_object();
    while (src.next_key()) {
        const bool is_id = src.key() == "placement_id";
        src.member_value();
        if (is_id && src.peek() == json::Token::string) src.read_string(id.emplace());
        else src.skip_value();
    }
    src.end_object();
    return id;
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
    std::optional<TestKeySummary> summary;
    try {
        summary = checked_key(key_text);
    } catch (const types::attempts::KeyTooLarge&) {
        throw Error(std::string(kTestTooLarge));
    }
    if (!summary || summary->placement_id != placement_id) throw Error(std::string(kKeyUnreadable));
    offline_vault::vault_put(vault, user_id, texts::kKeysNamespace, placement_id, key_text);
    return std::move(*summary);
}

CompanyKeysResult store_company_keys(offline_vault::OfflineVault& vault, std::int64_t user_id,
                                     std::string_view body, std::size_t max_keys) {
    CompanyAnswer answer;
    try {
        answer = read_company_answer(body, max_keys);
    } catch (const json::ReadError&) {
        throw Error(std::string(kKeysUnreadable));
    } catch (const TooManyKeys&) {
        throw Error(std::string(kTooManyKeys));
    }
    CompanyKeysResult result;
    result.held.reserve(answer.keys.size());
    for (const std::string_view text : answer.keys) {
        std::string entry;
        try {
            entry = compact_entry(text);
        } catch (const json::ReadError&) {
            throw Error(std::string(kKeysUnreadable));  // cannot come once the answer was checked whole
        }
        // The entry was checked whole with the answer: only its record is
        // read. The id names the key's file, so an entry without a usable
        // one is the answer's fault, any other the key's.
        std::optional<TestKeySummary> summary;
        bool too_large = false;
        try {
            summary = key_summary(entry);
        } catch (const types::attempts::KeyTooLarge&) {
            too_large = true;
        }
        const std::optional<std::string> id = summary ? std::optional(summary->placement_id) : entry_placement_id(entry);
        if (!id || !is_plain_id(*id)) throw Error(std::string(kKeysUnreadable));
        if (too_large) throw Error(std::string(kTestsTooLarge));
        if (!summary) throw Error(std::string(kKeyUnreadable));
        offline_vault::vault_put(vault, user_id, texts::kKeysNamespace, *id, entry);
        result.held.push_back(std::move(*summary));
    }
    result.skipped = std::move(answer.skipped);
    return result;
}

std::vector<TestKeySummary> list_test_keys(offline_vault::OfflineVault& vault, std::int64_t user_id) {
    std::vector<TestKeySummary> summaries;
    for (const std::string& item : offline_vault::vault_list(vault, user_id, texts::kKeysNamespace)) {
        // Read where it was opened, with no copy: the questions and question
        // ids, most of a key, are kept only where the key is used. A key
        // removed since the listing is not read.
        std::optional<TestKeySummary> summary;
        try {
            offline_vault::vault_read(vault, user_id, texts::kKeysNamespace, item,
                                      [&](std::string_view text) { summary = read_summary(text); });
        } catch (const Error& e) {
            // One damaged key must not hide the others, as with attempts.
            log::warn(texts::kLogTarget, "[offline attempts] left out the key {}: {}", item, e.full_text());
            continue;
        }
        if (summary) summaries.push_back(std::move(*summary));
    }
    return summaries;
}

}  // namespace velquor::offline_attempts
