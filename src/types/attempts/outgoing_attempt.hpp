#pragma once
// One attempt as it is handed to the front end for the school's server.
// Only ever written, as a compact object in field order (none as null).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "types/attempts/answer_records.hpp"
#include "util/json/record.hpp"

namespace velquor::types::attempts {

struct OutgoingAttempt {
    std::string attempt_id;
    std::string placement_id;
    std::optional<std::string> cta_id;
    std::optional<std::string> version_hash;
    std::string status;
    std::string started_at;  // RFC 3339 in UTC, "+00:00"
    std::uint64_t elapsed_ms = 0;
    std::vector<std::string> clock_flags;
    std::vector<std::string> marked;
    std::vector<LocalAnswer> answers;                      // empty while judging
    std::vector<OutgoingCodeSubmission> code_submissions;  // unjudged only; empty while judging
    std::optional<double> local_marks;
    std::optional<double> local_total;
    std::uint64_t revision = 0;

    friend bool operator==(const OutgoingAttempt&, const OutgoingAttempt&) = default;
};

constexpr auto json_record(json::Tag<OutgoingAttempt>) {
    using json::field;
    using O = OutgoingAttempt;
    return json::record("OutgoingAttempt", field("attempt_id", &O::attempt_id),
                        field("placement_id", &O::placement_id), field("cta_id", &O::cta_id),
                        field("version_hash", &O::version_hash), field("status", &O::status),
                        field("started_at", &O::started_at), field("elapsed_ms", &O::elapsed_ms),
                        field("clock_flags", &O::clock_flags), field("marked", &O::marked),
                        field("answers", &O::answers), field("code_submissions", &O::code_submissions),
                        field("local_marks", &O::local_marks), field("local_total", &O::local_total),
                        field("revision", &O::revision))
        .without_array_form();
}

}  // namespace velquor::types::attempts
