#include "types/online_tests/fetch_tests_response.hpp"

#include "util/json/writer.hpp"

namespace velquor::types::online_tests {

std::string write_fetch_tests_response(const FetchTestsResponse& r) {
    std::string out;
    out.reserve(64 + r.status.size() + (r.message ? r.message->size() : 0) + (r.data ? r.data->size() : 0));
    out += "{\"status\":";
    json::append_string(out, r.status);
    out += ",\"message\":";
    if (r.message) json::append_string(out, *r.message);
    else json::append_null(out);
    out += ",\"data\":";
    if (r.data) out += *r.data;
    else json::append_null(out);
    out += '}';
    return out;
}

}  // namespace velquor::types::online_tests
