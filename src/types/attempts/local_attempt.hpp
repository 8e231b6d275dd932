#pragma once
// One offline placement attempt as it is stored in the vault: 24 fields, read
// from an object or from an array of all 24, written as one compact object
// with every member in field order (none as null, maps in byte order of their
// keys, `context` and `server_result` as held).
//
//   LocalAttempt a = parse_local_attempt(stored);   // throws json::ReadError
//   std::string text = write_local_attempt(a);      // same bytes on every save
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/attempts/answer_records.hpp"
#include "types/attempts/score_records.hpp"
#include "util/json/record.hpp"
#include "util/json/value.hpp"

namespace velquor::types::attempts {

struct LocalAttempt {
    std::string id;
    std::string placement_id;
    std::optional<std::string> cta_id;
    std::optional<std::string> version_hash;
    std::uint32_t given_minutes = 0;  // 0: no time limit
    std::string status;
    std::int64_t started_at_ms = 0;
    std::optional<std::string> server_started_at;
    std::uint64_t elapsed_ms = 0;
    std::int64_t last_wall_ms = 0;
    std::vector<std::string> flags;
    std::map<std::string, LocalAnswer> answers;          // "section|question"
    std::map<std::string, std::string> code_drafts;      // "question|language" -> code
    std::vector<LocalCodeSubmission> code_submissions;   // oldest first
    std::vector<std::string> marked;
    std::optional<std::string> end_reason;
    std::optional<AttemptScore> result;
    json::Value context;  // the front end's own; null is a value here
    std::uint64_t revision = 0;
    std::uint64_t synced_revision = 0;
    std::string sync_state;
    std::optional<std::string> sync_reason;
    std::optional<json::Value> server_result;
    std::optional<std::int64_t> synced_at_ms;

    friend bool operator==(const LocalAttempt&, const LocalAttempt&) = default;
};

constexpr auto json_record(json::Tag<LocalAttempt>) {
    using json::field;
    using A = LocalAttempt;
    return json::record(
        "LocalAttempt", field("id", &A::id), field("placement_id", &A::placement_id), field("cta_id", &A::cta_id),
        field("version_hash", &A::version_hash), field("given_minutes", &A::given_minutes),
        field("status", &A::status), field("started_at_ms", &A::started_at_ms),
        field("server_started_at", &A::server_started_at), field("elapsed_ms", &A::elapsed_ms),
        field("last_wall_ms", &A::last_wall_ms), field("flags", &A::flags), field("answers", &A::answers),
        field("code_drafts", &A::code_drafts).or_default(),
        field("code_submissions", &A::code_submissions).or_default(), field("marked", &A::marked),
        field("end_reason", &A::end_reason), field("result", &A::result), field("context", &A::context),
        field("revision", &A::revision), field("synced_revision", &A::synced_revision),
        field("sync_state", &A::sync_state), field("sync_reason", &A::sync_reason),
        field("server_result", &A::server_result), field("synced_at_ms", &A::synced_at_ms));
}

// The text must hold exactly one record, white space around it allowed.
LocalAttempt parse_local_attempt(std::string_view text);
std::string write_local_attempt(const LocalAttempt& attempt);

}  // namespace velquor::types::attempts
