#pragma once
// What the learner did in an attempt: answers to choice questions and
// programs submitted for coding questions, and the form in which a program
// without a verdict is handed out for judging.
//
// Both stored records read from an object (any member order, unknown members
// skipped, a repeated member refused) or from an array of their fields in
// order; a submission's array may leave off its verdict.
#include <cstdint>
#include <optional>
#include <string>

#include "util/json/record.hpp"

namespace velquor::types::attempts {

struct LocalAnswer {
    std::string section_id;
    std::string question_id;
    std::string answered;     // multiple choice: the options joined by ","
    std::uint64_t at_ms = 0;  // the attempt's elapsed_ms when recorded

    friend bool operator==(const LocalAnswer&, const LocalAnswer&) = default;
};

struct LocalCodeSubmission {
    std::string section_id;
    std::string question_id;
    std::string language;
    std::string code;
    std::uint64_t at_ms = 0;       // elapsed_ms when first submitted
    std::optional<bool> verdict;   // none: waits for the school's server

    friend bool operator==(const LocalCodeSubmission&, const LocalCodeSubmission&) = default;
};

// Only ever written: a submission without a verdict, without its verdict key.
struct OutgoingCodeSubmission {
    std::string section_id;
    std::string question_id;
    std::string language;
    std::string code;
    std::uint64_t at_ms = 0;

    friend bool operator==(const OutgoingCodeSubmission&, const OutgoingCodeSubmission&) = default;
};

OutgoingCodeSubmission to_outgoing(const LocalCodeSubmission& s);

constexpr auto json_record(json::Tag<LocalAnswer>) {
    using json::field;
    return json::record("LocalAnswer", field("section_id", &LocalAnswer::section_id),
                        field("question_id", &LocalAnswer::question_id),
                        field("answered", &LocalAnswer::answered), field("at_ms", &LocalAnswer::at_ms));
}

constexpr auto json_record(json::Tag<LocalCodeSubmission>) {
    using json::field;
    using S = LocalCodeSubmission;
    return json::record("LocalCodeSubmission", field("section_id", &S::section_id),
                        field("question_id", &S::question_id), field("language", &S::language),
                        field("code", &S::code), field("at_ms", &S::at_ms),
                        field("verdict", &S::verdict).or_default());
}

constexpr auto json_record(json::Tag<OutgoingCodeSubmission>) {
    using json::field;
    using S = OutgoingCodeSubmission;
    return json::record("OutgoingCodeSubmission", field("section_id", &S::section_id),
                        field("question_id", &S::question_id), field("language", &S::language),
                        field("code", &S::code), field("at_ms", &S::at_ms))
        .without_array_form();
}

}  // namespace velquor::types::attempts
