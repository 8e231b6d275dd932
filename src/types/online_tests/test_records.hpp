#pragma once
// A test's overview (one entry of the tests list) and its full details. Both
// begin with the test's own 21 `ot_` fields (TestInfo), in the same order.
#include <optional>
#include <string>
#include <vector>

#include "types/online_tests/question_records.hpp"
#include "util/json/compact_value.hpp"

namespace velquor::types::online_tests {

struct TestInfo {
    std::string ot_id;
    std::string ot_title;
    std::string ot_desc;
    json::CompactValue ot_total_marks;
    json::CompactValue ot_duration;
    json::CompactValue ot_negative_marking;
    json::CompactValue ot_passing_percentage;
    json::CompactValue ot_maximum_attempts;
    std::string ot_start_date;
    std::string ot_end_date;
    bool ot_result_declared = false;
    json::CompactValue ot_campus_id;
    bool ot_is_active = false;
    bool ot_is_draft = false;
    std::string ot_created_at;
    std::string ot_updated_at;
    json::CompactValue ot_created_by;
    json::CompactValue ot_no_of_questions;
    std::optional<json::CompactValue> ot_old_test_id;
    std::optional<json::CompactValue> ot_comp_perc;
    bool ot_has_div = false;

    friend bool operator==(const TestInfo&, const TestInfo&) = default;
};

struct TestOverview : TestInfo {
    std::string campus_name;
    std::string cat_id;  // unlike the other texts, null is refused
    std::string sub_cat_id;
    std::string division_id;
    json::CompactValue total_students;
    json::CompactValue total_students_division;
    json::CompactValue total_attempts;
    std::string attempt_ids;  // one text, never split
    std::string attempted_at;

    friend bool operator==(const TestOverview&, const TestOverview&) = default;
};

struct TestDetails : TestInfo {
    std::vector<TestV2Question> questions;

    friend bool operator==(const TestDetails&, const TestDetails&) = default;
};

}  // namespace velquor::types::online_tests
