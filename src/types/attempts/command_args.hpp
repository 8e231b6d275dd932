#pragma once
// The two records that attempt commands take among their arguments:
// `input` of offline_attempt_begin and `outcome` of
// offline_attempt_apply_outcome. Only ever read.
//
//   BeginAttempt in = read_begin_attempt_arg(args, "offline_attempt_begin");
//   // {"given_minutes":30} -> "invalid args `input` for command
//   //                          `offline_attempt_begin`: missing field `placement_id`"
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json/record.hpp"
#include "util/json/value.hpp"

namespace velquor::types::attempts {

struct BeginAttempt {
    std::string placement_id;
    std::optional<std::string> cta_id;
    std::optional<std::string> version_hash;
    std::uint32_t given_minutes = 0;  // 0: no time limit
    json::Value context;              // absent gives null

    friend bool operator==(const BeginAttempt&, const BeginAttempt&) = default;
};

// The school server's verdict on a handed-out attempt.
struct SyncOutcome {
    std::string state;  // "open", "judging", "ended", "refused" or any other text
    std::optional<std::string> reason;
    std::optional<std::string> server_started_at;
    std::optional<json::Value> result;  // null and absent are the same
    std::uint64_t revision = 0;

    friend bool operator==(const SyncOutcome&, const SyncOutcome&) = default;
};

// Array form: `cta_id` and `version_hash` must stand (as text or null);
// only `context` may be left off.
constexpr auto json_record(json::Tag<BeginAttempt>) {
    using json::field;
    using B = BeginAttempt;
    return json::record("BeginAttempt", field("placement_id", &B::placement_id), field("cta_id", &B::cta_id),
                        field("version_hash", &B::version_hash), field("given_minutes", &B::given_minutes),
                        field("context", &B::context).or_default());
}

// Array form: the three optional members may be left off, but `revision`
// comes last and is required, so every array of 1 to 4 elements fails with
// "invalid length 4, expected struct SyncOutcome with 5 elements".
constexpr auto json_record(json::Tag<SyncOutcome>) {
    using json::field;
    using S = SyncOutcome;
    return json::record("SyncOutcome", field("state", &S::state), field("reason", &S::reason).or_default(),
                        field("server_started_at", &S::server_started_at).or_default(),
                        field("result", &S::result).or_default(), field("revision", &S::revision));
}

// The argument `input` / `outcome` of the call's argument object (null when
// the call carried none); failures throw velquor::Error with the shell's
// "invalid args `{key}` for command `{command}`: {reason}".
BeginAttempt read_begin_attempt_arg(json::Object* args, std::string_view command);
SyncOutcome read_sync_outcome_arg(json::Object* args, std::string_view command);

}  // namespace velquor::types::attempts
