#pragma once
// One entry of the online tests list: the test's overview and, when the
// server sends them, its details and the learners' attempts.
#include <optional>
#include <vector>

#include "types/online_tests/attempt_records.hpp"
#include "types/online_tests/test_records.hpp"

namespace velquor::types::online_tests {

struct TestData {
    TestOverview overview;
    std::optional<TestDetails> details;
    std::optional<std::vector<AttemptResponse>> attempts;

    friend bool operator==(const TestData&, const TestData&) = default;
};

}  // namespace velquor::types::online_tests
