#include "types/online_tests/fetch_tests_response.hpp"

#include "types/online_tests/detail/record_descriptions.hpp"
#include "util/json/record.hpp"

namespace velquor::types::online_tests {

// Only this file writes the answer, so its description stays here.
constexpr auto json_record(json::Tag<FetchTestsResponse>) {
    using fields::kept;
    return json::record("FetchTestsResponse", kept("status", &FetchTestsResponse::status),
                        kept("message", &FetchTestsResponse::message),
                        kept("data", &FetchTestsResponse::data));
}

std::string write_fetch_tests_response(const FetchTestsResponse& r) { return json::write_text(r); }

}  // namespace velquor::types::online_tests
