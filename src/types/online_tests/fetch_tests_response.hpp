#pragma once
// The answer of `fetch_test_v2`. Unlike the records it carries, every key is
// always written and none is written as null:
//   {"status":"failed","message":"No internet connection and no cached data","data":null}
#include <optional>
#include <string>

namespace velquor::types::online_tests {

struct FetchTestsResponse {
    std::string status;
    std::optional<std::string> message;
    // The tests list as JSON text, written from its records
    // (write_tests_list_text), passed on as it stands.
    std::optional<std::string> data;
};

// Compact JSON text, written in one pass without an intermediate value.
std::string write_fetch_tests_response(const FetchTestsResponse& r);
// The same, the text made around the list's own (no copy of it when its
// room allows).
std::string write_fetch_tests_response(FetchTestsResponse&& r);

}  // namespace velquor::types::online_tests
