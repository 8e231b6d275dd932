/*
 * Builds the answer's JSON text by joining a head, which ends right after the data key, to the
 * ready-made list or null and a closing brace.
 */
#include "types/online_tests/fetch_tests_response.hpp"

#include "util/json/writer.hpp"

namespace velquor::types::online_tests {

namespace {

std::string head_of(const FetchTestsResponse& r) {
    std::string out;
    out.reserve(64 + r.status.size() + (r.message ? r.message->size() : 0) + (r.data ? r.data->size() : 0));
    out += "{\"status\":";
    json::append_string(out, r.status);
    out += ",\"message\":";
    if (r.message) json::append_string(out, *r.message);
    else json::append_null(out);
    out += ",\"data\":";
    return out;
}

}  // namespace

std::string write_fetch_tests_response(const FetchTestsResponse& r) {
    std::string out = head_of(r);
    // Appended without escaping, so data must already be valid JSON.
    if (r.data) out += *r.data;
    else json::append_null(out);
    out += '}';
    return out;
}

std::string write_fetch_tests_response(FetchTestsResponse&& r) {
    // r has a name and is an lvalue here, so this calls the const overload and not itself.
    if (!r.data) return write_fetch_tests_response(r);
    // The list, often most of the answer, stays where it is.
    std::string out = std::move(*r.data);
    // With data gone, head_of reserves room for the head alone.
    r.data.reset();
    std::string head = head_of(r);
    out.insert(0, head);
    out += '}';
    return out;
}

}  // namespace velquor::types::online_tests
