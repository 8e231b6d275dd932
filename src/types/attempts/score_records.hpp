#pragma once
// The local score of an ended attempt: one section score per answer-key
// section, and the totals over them.
//
// Counts are unsigned integers (10.0 is refused for them); marks, percentage
// and accuracy are doubles (15 reads as 15.0). A section score's array may
// leave off `pending`; an attempt score's array needs all eight elements.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/json/record.hpp"

namespace velquor::types::attempts {

struct SectionScore {
    std::string section_id;
    std::string title;
    std::uint64_t total_marks = 0;  // distinct question ids of the section
    std::uint64_t attempted = 0;
    std::uint64_t correct = 0;
    double marks_obtained = 0;
    std::string question_source;  // the key section's `source`
    std::uint64_t pending = 0;    // coding questions waiting for a verdict

    friend bool operator==(const SectionScore&, const SectionScore&) = default;
};

struct AttemptScore {
    double total_marks = 0;
    double marks_obtained = 0;
    std::uint64_t attempted = 0;
    std::uint64_t correct_count = 0;
    double percentage = 0;
    std::optional<double> accuracy;
    std::vector<SectionScore> sections;
    bool coding_pending = false;

    friend bool operator==(const AttemptScore&, const AttemptScore&) = default;
};

constexpr auto json_record(json::Tag<SectionScore>) {
    using json::field;
    using S = SectionScore;
    return json::record("SectionScore", field("section_id", &S::section_id), field("title", &S::title),
                        field("total_marks", &S::total_marks), field("attempted", &S::attempted),
                        field("correct", &S::correct), field("marks_obtained", &S::marks_obtained),
                        field("question_source", &S::question_source),
                        field("pending", &S::pending).or_default());
}

constexpr auto json_record(json::Tag<AttemptScore>) {
    using json::field;
    using S = AttemptScore;
    return json::record("AttemptScore", field("total_marks", &S::total_marks),
                        field("marks_obtained", &S::marks_obtained), field("attempted", &S::attempted),
                        field("correct_count", &S::correct_count), field("percentage", &S::percentage),
                        field("accuracy", &S::accuracy), field("sections", &S::sections),
                        field("coding_pending", &S::coding_pending));
}

}  // namespace velquor::types::attempts
