/*
 * Selects the attempts that still have something to send, turns each into an outgoing record, and
 * writes the server's outcome back into the stored attempt. The two directions meet in revision
 * and synced_revision: a record goes out carrying its revision, and the outcome moves
 * synced_revision, which decides whether a waiting attempt is picked again. Vault work runs inside
 * one engine.locked call per operation, so no other holder of that lock can come between a load
 * and its save.
 */
#include "modules/offline_attempts/attempt_sync.hpp"

#include <cstdio>

#include "modules/offline_attempts/attempt_commands.hpp"
#include "modules/offline_attempts/attempt_store.hpp"
#include "types/attempts/attempt_values.hpp"

namespace velquor::offline_attempts {

using types::attempts::LocalAttempt;
using types::attempts::OutgoingAttempt;
using types::attempts::SyncOutcome;
namespace values = types::attempts;

namespace {

bool is_due(const LocalAttempt& a) {
    return a.sync_state == values::kSyncJudging ||
           (a.sync_state == values::kSyncWaiting && a.revision != a.synced_revision);
}

constexpr std::int64_t kMsPerDay = 86'400'000;
constexpr std::int64_t kMinYear = -262'144;
constexpr std::int64_t kMaxYear = 262'143;

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Days since 1970-01-01 to the proleptic Gregorian date (H. Hinnant's
// civil_from_days).
CivilDate civil_from_days(std::int64_t z) {
    // Counts from 0000-03-01 instead, so that a leap day is the last day of its counted year. Day
    // 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10, hence 1 January; y is 1969 there, and
    // the return adds one for January and February.
    z += 719'468;
    // Division truncates towards zero, so a negative z is moved down first; this keeps doe within
    // 0..146096 and its cast to unsigned valid.
    const std::int64_t era = (z >= 0 ? z : z - 146'096) / 146'097;
    const auto doe = static_cast<unsigned>(z - era * 146'097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {m <= 2 ? y + 1 : y, m, d};
}

// Rounds down where plain division rounds towards zero: -1 ms over a day's length gives day -1,
// not day 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

std::string rfc3339_utc(std::int64_t ms) {
    std::int64_t in_day = ms % kMsPerDay;  // never days × kMsPerDay: it can overflow
    // Must agree with floor_div below: for ms = -1 this gives 86,399,999 and the day is -1, so the
    // text reads 1969-12-31T23:59:59.999+00:00.
    if (in_day < 0) in_day += kMsPerDay;
    CivilDate date = civil_from_days(floor_div(ms, kMsPerDay));
    if (date.year < kMinYear || date.year > kMaxYear) {
        in_day = 0;
        date = civil_from_days(0);
    }
    const auto millis = static_cast<unsigned>(in_day % 1000);
    const auto secs = static_cast<unsigned>(in_day / 1000);
    char year[16];
    // The sign uses one of the five places in the second format: year -1 becomes "-0001" and 10000
    // becomes "+10000".
    if (date.year >= 0 && date.year <= 9999)
        std::snprintf(year, sizeof year, "%04lld", static_cast<long long>(date.year));
    else
        std::snprintf(year, sizeof year, "%+05lld", static_cast<long long>(date.year));
    char text[64];
    if (millis != 0)
        std::snprintf(text, sizeof text, "%s-%02u-%02uT%02u:%02u:%02u.%03u+00:00", year, date.month, date.day,
                      secs / 3600, secs / 60 % 60, secs % 60, millis);
    else
        std::snprintf(text, sizeof text, "%s-%02u-%02uT%02u:%02u:%02u+00:00", year, date.month, date.day,
                      secs / 3600, secs / 60 % 60, secs % 60);
    return text;
}

OutgoingAttempt build_outgoing_attempt(const LocalAttempt& a) {
    OutgoingAttempt o;
    o.attempt_id = a.id;
    o.placement_id = a.placement_id;
    o.cta_id = a.cta_id;
    o.version_hash = a.version_hash;
    o.status = a.status;
    o.started_at = rfc3339_utc(a.started_at_ms);
    o.elapsed_ms = a.elapsed_ms;
    o.clock_flags = a.flags;
    o.marked = a.marked;
    // While judging, the record goes out with no answers and no code; otherwise code submissions
    // that already have a verdict are left out.
    if (a.sync_state != values::kSyncJudging) {
        o.answers.reserve(a.answers.size());
        for (const auto& [key, answer] : a.answers) o.answers.push_back(answer);
        for (const auto& sub : a.code_submissions)
            if (!sub.verdict) o.code_submissions.push_back(values::to_outgoing(sub));
    }
    if (a.result) {
        o.local_marks = a.result->marks_obtained;
        o.local_total = a.result->total_marks;
    }
    o.revision = a.revision;
    return o;
}

std::vector<OutgoingAttempt> outgoing_attempts(AttemptEngine& engine, offline_vault::OfflineVault& vault,
                                               std::int64_t user_id) {
    return engine.locked([&](EngineSession& s) {
        std::vector<OutgoingAttempt> due;
        for (LocalAttempt& a : list_attempt_records(vault, user_id)) {
            if (!is_due(a)) continue;
            // The record built next carries the ticked elapsed_ms even when the tick asks for no
            // save. A save that throws ends the loop, so no partial list is returned.
            if (s.tick(a)) save_attempt(vault, user_id, a);
            due.push_back(build_outgoing_attempt(a));
        }
        return due;
    });
}

OutgoingAttempt attempt_sync_item(AttemptEngine& engine, offline_vault::OfflineVault& vault, std::int64_t user_id,
                                  std::string_view attempt_id) {
    return engine.locked([&](EngineSession& s) {
        LocalAttempt a = load_attempt(vault, user_id, attempt_id);
        if (s.tick(a)) save_attempt(vault, user_id, a);
        return build_outgoing_attempt(a);
    });
}

types::attempts::AttemptState apply_sync_outcome(AttemptEngine& engine, offline_vault::OfflineVault& vault,
                                                 std::int64_t user_id, std::string_view attempt_id,
                                                 const SyncOutcome& outcome) {
    return engine.locked([&](EngineSession& s) {
        LocalAttempt a = load_attempt(vault, user_id, attempt_id);
        if (outcome.server_started_at) a.server_started_at = outcome.server_started_at;
        const std::string& state = outcome.state;
        if (state == "open") {
            // Takes the revision the server names, not the current one: if 7 was acknowledged
            // while the record has moved on to 9, a waiting attempt stays due. sync_state is left
            // as it was.
            a.synced_revision = outcome.revision;
            a.sync_reason.reset();
        } else if (state == values::kSyncJudging) {
            a.synced_revision = a.revision;
            a.sync_state = std::string(values::kSyncJudging);
            a.sync_reason.reset();
        } else if (state == "ended") {
            a.synced_revision = a.revision;
            // Takes the attempt out of the due ones; a status other than started is kept, so an
            // attempt that finished locally is not relabelled.
            a.sync_state = std::string(values::kSyncSynced);
            a.sync_reason.reset();
            if (a.status == values::kStatusStarted) a.status = std::string(values::kStatusEnded);
            a.server_result = outcome.result;
            a.synced_at_ms = s.wall_clock_ms();
        } else if (state == values::kSyncRefused) {
            a.sync_state = std::string(values::kSyncRefused);
            a.sync_reason = outcome.reason;
        } else {
            // Any other state records only the reason; sync_state and synced_revision stay, so an
            // attempt that was due remains due.
            a.sync_reason = outcome.reason;
        }
        save_attempt(vault, user_id, a);
        // Comes after the save because the record is moved from here.
        return attempt_state_view(std::move(a));
    });
}

void retry_attempt_sync(AttemptEngine& engine, offline_vault::OfflineVault& vault, std::int64_t user_id,
                        std::string_view attempt_id) {
    engine.locked([&](EngineSession&) {
        LocalAttempt a = load_attempt(vault, user_id, attempt_id);
        if (a.sync_state != values::kSyncRefused) return;
        a.sync_state = std::string(values::kSyncWaiting);
        a.sync_reason.reset();
        // Forgets what was acknowledged, so a record at revision 5 differs from 0 and is_due picks
        // it up again.
        a.synced_revision = 0;
        save_attempt(vault, user_id, a);
    });
}

}  // namespace velquor::offline_attempts
