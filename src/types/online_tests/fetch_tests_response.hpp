#pragma once
// The answer of `fetch_test_v2`. Unlike the records it carries, every key is
// always written and none is written as null:
//   {"status":"failed","message":"No internet connection and no cached data","data":null}
#include <optional>
#include <string>
#include <vector>

#include "types/online_tests/test_data.hpp"

namespace velquor::types::online_tests {

struct FetchTestsResponse {
    std::string status;
    std::optional<std::string> message;
    std::optional<std::vector<TestData>> data;
};

// Compact JSON text, written in one pass without an intermediate value.
std::string write_fetch_tests_response(const FetchTestsResponse& r);

}  // namespace velquor::types::online_tests
