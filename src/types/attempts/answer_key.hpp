#pragma once
// The answer key of one placement test, as the school's server sends it. The
// system keeps only the key's text and reads it again for every use; it
// never writes the record out.
//
//   AnswerKey k = parse_answer_key(text);   // throws json::ReadError
//   bool code = has_code(k);
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/attempts/key_records.hpp"
#include "types/attempts/question_ids.hpp"
#include "util/json/record.hpp"

namespace velquor::types::attempts {

struct KeyQuestion {
    std::string type;                  // SINGLE_CHOICE or MULTIPLE_CHOICE; others never right
    std::vector<std::string> correct;  // right option texts
    std::optional<std::string> explanation;

    friend bool operator==(const KeyQuestion&, const KeyQuestion&) = default;
};

struct KeySection {
    std::string id;
    std::string title;
    std::string source;        // "CODE": marked from code submissions
    std::string marking_type;  // "NEGATIVE": wrong answers deduct
    double negative_marks = 0;
    QuestionIds question_ids;  // a repeated id counts once

    friend bool operator==(const KeySection&, const KeySection&) = default;
};

struct AnswerKey {
    std::string placement_id;
    std::string version_hash;
    std::uint32_t given_time = 0;  // passed on, never used in marking
    std::vector<KeySection> sections;
    std::map<std::string, KeyQuestion> questions;  // a repeated id takes the later entry

    friend bool operator==(const AnswerKey&, const AnswerKey&) = default;
};

constexpr auto json_record(json::Tag<KeyQuestion>) {
    using json::field;
    return json::record("KeyQuestion", field("type", &KeyQuestion::type),
                        field("correct", &KeyQuestion::correct).or_default(),
                        field("explanation", &KeyQuestion::explanation).or_default());
}

constexpr auto json_record(json::Tag<KeySection>) {
    using json::field;
    using S = KeySection;
    return json::record("KeySection", field("id", &S::id), field("title", &S::title).or_default(),
                        field("source", &S::source), field("marking_type", &S::marking_type),
                        field("negative_marks", &S::negative_marks).or_default(),
                        field("question_ids", &S::question_ids).or_default());
}

constexpr auto json_record(json::Tag<AnswerKey>) {
    using json::field;
    using K = AnswerKey;
    return json::record("AnswerKey", field("placement_id", &K::placement_id),
                        field("version_hash", &K::version_hash), field("given_time", &K::given_time).or_default(),
                        field("sections", &K::sections), field("questions", &K::questions).or_default());
}

// Exactly one key; only spaces, tabs, line feeds and carriage returns around
// it. A text of 4 GiB or more is refused unread: its question ids would not
// fit QuestionIds.
AnswerKey parse_answer_key(std::string_view text);

// Some section is exactly "CODE" and lists at least one question.
bool has_code(const AnswerKey& key);

// The summary of a key checked whole as parse_answer_key checks it, its
// questions read one at a time and none kept. Throws json::ReadError.
TestKeySummary check_answer_key(std::string_view text);

// The summary of a key, all a listing of keys needs, read in the memory of
// its heading: the questions and each section's question ids are checked as
// parse_answer_key checks them (the questions as JSON only) and none is kept.
TestKeySummary read_key_summary(std::string_view text);

// Marks taken off per wrong answer: negative_marks when the section is
// exactly "NEGATIVE" and that is above 0, else 0.
double section_deduction(const KeySection& section);

}  // namespace velquor::types::attempts
