#pragma once
// A test's questions and their answer options, as the school's server sends
// them. Fields hold what was sent, uninterpreted; optional values use
// std::optional (none is distinct from a held JSON null). A field of any
// JSON value, in these records and the tests' and attempts', holds it as its
// compact text: a server's value is passed on, never looked into, and a
// tree of a large one would cost many times its text.
#include <optional>
#include <string>
#include <vector>

#include "util/json/compact_value.hpp"

namespace velquor::types::online_tests {

struct OnlineTestQuestion {
    std::string otq_id;
    std::string otq_question;
    std::string otq_question_type;
    std::string otq_blob;  // image addresses live in here; never looked into
    std::string otq_test_id;
    json::CompactValue otq_marks;
    bool otq_active = false;
    std::string otq_answer;
    std::optional<json::CompactValue> otq_old_ques_id;  // never holds null

    friend bool operator==(const OnlineTestQuestion&, const OnlineTestQuestion&) = default;
};

struct TestOption {
    std::string oto_id;
    std::string oto_question_id;
    std::string oto_option;
    bool oto_is_answer = false;
    std::string oto_blob;

    friend bool operator==(const TestOption&, const TestOption&) = default;
};

// A question of a test's details: in JSON the question's fields stand in the
// same object as `options`.
struct TestV2Question {
    OnlineTestQuestion question;
    std::vector<TestOption> options;

    friend bool operator==(const TestV2Question&, const TestV2Question&) = default;
};

}  // namespace velquor::types::online_tests
