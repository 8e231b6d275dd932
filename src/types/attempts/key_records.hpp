#pragma once
// What leaves the answer-key store: a summary per stored key, the result of
// a company download (with the keys it skipped, `SkippedKey`), and the
// review of one question against its key.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "types/attempts/packed_texts.hpp"
#include "util/json/record.hpp"

namespace velquor::types::attempts {

struct TestKeySummary {
    std::string placement_id;
    std::string version_hash;
    std::uint32_t given_time = 0;
    bool has_code = false;

    friend bool operator==(const TestKeySummary&, const TestKeySummary&) = default;
};

// A test the school's server left out of a company download, with its text.
struct SkippedKey {
    std::string placement_id;
    std::string message;

    friend bool operator==(const SkippedKey&, const SkippedKey&) = default;
};

struct CompanyKeysResult {
    std::vector<TestKeySummary> held;  // in the order of `keys`
    std::vector<SkippedKey> skipped;   // as the server sent it

    friend bool operator==(const CompanyKeysResult&, const CompanyKeysResult&) = default;
};

// One key question in the review of an ended attempt.
struct ReviewItem {
    PackedTexts correct;
    std::optional<std::string> explanation;
    std::optional<bool> answered_correct;  // none: no non-blank answer

    friend bool operator==(const ReviewItem&, const ReviewItem&) = default;
};

constexpr auto json_record(json::Tag<TestKeySummary>) {
    using json::field;
    using T = TestKeySummary;
    return json::record("TestKeySummary", field("placement_id", &T::placement_id),
                        field("version_hash", &T::version_hash), field("given_time", &T::given_time),
                        field("has_code", &T::has_code))
        .without_array_form();
}

constexpr auto json_record(json::Tag<SkippedKey>) {
    using json::field;
    return json::record("SkippedKey", field("placement_id", &SkippedKey::placement_id),
                        field("message", &SkippedKey::message));
}

constexpr auto json_record(json::Tag<CompanyKeysResult>) {
    using json::field;
    using C = CompanyKeysResult;
    return json::record("CompanyKeysResult", field("held", &C::held), field("skipped", &C::skipped))
        .without_array_form();
}

constexpr auto json_record(json::Tag<ReviewItem>) {
    using json::field;
    using R = ReviewItem;
    return json::record("ReviewItem", field("correct", &R::correct), field("explanation", &R::explanation),
                        field("answered_correct", &R::answered_correct))
        .without_array_form();
}

}  // namespace velquor::types::attempts
