/*
 * Turns the front end's calls into edits of one stored attempt record, which carries the state
 * from call to call; the clock anchors in the engine are the only state kept beside it. Commands
 * that need a running attempt check its status first, then tick its clock, then judge its grace,
 * so the decision rests on the time used up to now. Answers and code submissions raise the
 * revision, while drafts leave it alone. An attempt ends through finalize_attempt, reached from a
 * finish or from a begin that meets an expired one.
 */
#include "modules/offline_attempts/attempt_commands.hpp"

#include <algorithm>

#include "modules/offline_attempts/attempt_id.hpp"
#include "modules/offline_attempts/attempt_store.hpp"
#include "modules/offline_attempts/attempt_time.hpp"
#include "modules/offline_attempts/finalize_attempt.hpp"
#include "types/attempts/attempt_values.hpp"
#include "util/error.hpp"

namespace velquor::offline_attempts {

using types::attempts::BeginAttempt;
using types::attempts::LocalAttempt;
using types::attempts::LocalCodeSubmission;
namespace values = types::attempts;

namespace {

// Builds the keys of the answer and draft maps: "S1" and "q1" give "S1|q1". With an empty second
// part the bar stays, so "q1|" works as a prefix that finds the drafts of q1 but not those of q10.
std::string joined(std::string_view a, std::string_view b) {
    std::string key;
    key.reserve(a.size() + 1 + b.size());
    key.append(a).append("|").append(b);
    return key;
}

bool is_started(const LocalAttempt& a) { return a.status == values::kStatusStarted; }

// A running attempt past its grace keeps its new clock values, then refuses.
void refuse_past_grace(OfflineVault& vault, std::int64_t user_id, const LocalAttempt& a) {
    if (!past_grace(a)) return;
    // Must come before the throw, which skips the save at the end of the calling command.
    save_attempt(vault, user_id, a);
    throw Error(std::string(kTimeUp));
}

// One wall-clock reading serves the id, the start and the last reading, so the three agree to the
// millisecond.
LocalAttempt new_attempt(EngineSession& s, const BeginAttempt& input) {
    const std::int64_t wall = s.wall_clock_ms();
    LocalAttempt a;
    try {
        a.id = new_attempt_id(wall);
    } catch (const Error& e) {
        throw Error(std::string(kCannotStart), std::make_exception_ptr(e));
    }
    a.placement_id = input.placement_id;
    a.cta_id = input.cta_id;
    a.version_hash = input.version_hash;
    a.given_minutes = input.given_minutes;
    a.status = std::string(values::kStatusStarted);
    a.started_at_ms = wall;
    a.last_wall_ms = wall;
    a.context = input.context;
    // Starts one ahead of synced_revision; record_answer and submit_code raise it further.
    a.revision = 1;
    a.synced_revision = 0;
    a.sync_state = std::string(values::kSyncWaiting);
    return a;
}

// Drops one submission of the question while it has more than the limit:
// the first judged wrong, else the first unjudged, else the oldest.
void trim_submissions(std::vector<LocalCodeSubmission>& subs, std::string_view question_id) {
    const auto of_question = [&](const LocalCodeSubmission& s) { return s.question_id == question_id; };
    // Submissions are appended, so the front of the list is the oldest. The one just added can be
    // the victim too: after five judged right, a sixth judged wrong is dropped at once. Other
    // questions' entries are neither counted nor removed.
    while (static_cast<std::size_t>(std::count_if(subs.begin(), subs.end(), of_question)) >
           kMaxSubmissionsPerQuestion) {
        // An optional without a value does not equal false, so unjudged submissions are passed
        // over here. The next search tests for the missing value instead.
        auto victim = std::find_if(subs.begin(), subs.end(),
                                   [&](const LocalCodeSubmission& s) { return of_question(s) && s.verdict == false; });
        if (victim == subs.end())
            victim = std::find_if(subs.begin(), subs.end(),
                                  [&](const LocalCodeSubmission& s) { return of_question(s) && !s.verdict; });
        // Cannot come back empty, since the loop runs only while the question has submissions;
        // erase therefore never gets end().
        if (victim == subs.end()) victim = std::find_if(subs.begin(), subs.end(), of_question);
        subs.erase(victim);
    }
}

}  // namespace

AttemptState attempt_state_view(LocalAttempt attempt) {
    AttemptState s;
    // Both time values are read before the record is moved into the view.
    s.remaining_ms = remaining_ms(attempt);
    s.past_grace = past_grace(attempt);
    s.attempt = std::move(attempt);
    return s;
}

AttemptState begin_attempt(AttemptEngine& engine, OfflineVault& vault, std::int64_t user_id,
                           const BeginAttempt& input) {
    return engine.locked([&](EngineSession& s) {
        // The search and the save of a new attempt share one hold of the lock, so two calls at
        // once cannot both find nothing and start two attempts of the placement.
        if (std::optional<LocalAttempt> open = find_open_attempt(vault, user_id, input.placement_id)) {
            LocalAttempt& a = *open;
            // The tick comes first so that past_grace also sees the time since the last stored
            // reading.
            if (s.tick(a)) save_attempt(vault, user_id, a);
            // A resumed attempt keeps its stored minutes, version and context; beyond the
            // placement id, the input is not used.
            if (!past_grace(a)) return attempt_state_view(std::move(a));
            // Ended before the new attempt is made: if this throws, no second attempt is stored.
            finalize_attempt(vault, user_id, a);
        }

        LocalAttempt a = new_attempt(s, input);
        save_attempt(vault, user_id, a);
        const std::uint64_t mono = s.monotonic_ms();
        // Added only after the save has succeeded, so a failed save leaves no anchor behind. It
        // holds the record's own start as its wall-clock value, and later ticks in this run count
        // from here.
        s.anchors().insert_or_assign(a.id, ClockAnchor{mono, 0, a.started_at_ms, mono});
        return attempt_state_view(std::move(a));
    });
}

AttemptState attempt_state(AttemptEngine& engine, OfflineVault& vault, std::int64_t user_id,
                           std::string_view attempt_id) {
    return engine.locked([&](EngineSession& s) {
        LocalAttempt a = load_attempt(vault, user_id, attempt_id);
        if (s.tick(a)) save_attempt(vault, user_id, a);
        return attempt_state_view(std::move(a));
    });
}

void record_answer(AttemptEngine& engine, OfflineVault& vault, std::int64_t user_id, std::string_view attempt_id,
                   std::string_view section_id, std::string_view question_id, std::string_view answered) {
    engine.locked([&](EngineSession& s) {
        LocalAttempt a = load_attempt(vault, user_id, attempt_id);
        // Checked before the tick, so the clock of an ended attempt does not run on.
        if (!is_started(a)) throw Error(std::string(kAttemptEnded));
        s.tick(a);  // saved below in every case
        refuse_past_grace(vault, user_id, a);
        // A new answer replaces the earlier one for the same section and question, with the time
        // used so far. The same question in another section has its own entry.
        a.answers.insert_or_assign(joined(section_id, question_id),
                                   values::LocalAnswer{std::string(section_id), std::string(question_id),
                                                       std::string(answered), a.elapsed_ms});
        a.revision += 1;
        save_attempt(vault, user_id, a);
    });
}

std::vector<std::pair<std::string, std::string>> drafts_with_prefix(
    const std::map<std::string, std::string>& code_drafts, std::string_view prefix) {
    std::vector<std::pair<std::string, std::string>> found;
    // lower_bound jumps to the first key not below the prefix. With keys "q10|c", "q1|c", "q1|py"
    // and "q2|c", in that order, the prefix "q1|" starts at "q1|c", collects "c" and "py", and
    // stops at "q2|c".
    for (auto it = code_drafts.lower_bound(std::string(prefix)); it != code_drafts.end(); ++it) {
        if (!it->first.starts_with(prefix)) break;  // keys with the prefix sort together
        found.emplace_back(it->first.substr(prefix.size()), it->second);
    }
    return found;
}

std::map<std::string, std::string> code_drafts_for_question(AttemptEngine& engine, OfflineVault& vault,
                                                            std::int64_t user_id, std::string_view attempt_id,
                                                            std::string_view question_id) {
    // Neither ticks nor saves, so drafts can be read from an ended attempt without changing its
    // record.
    return engine.locked([&](EngineSession&) {
        const LocalAttempt a = load_attempt(vault, user_id, attempt_id);
        std::map<std::string, std::string> drafts;
        for (auto& [language, code] : drafts_with_prefix(a.code_drafts, joined(question_id, "")))
            drafts.insert_or_assign(std::move(language), std::move(code));
        return drafts;
    });
}

void save_code_draft(AttemptEngine& engine, OfflineVault& vault, std::int64_t user_id, std::string_view attempt_id,
                     std::string_view question_id, std::string_view language, std::string_view code) {
    // Counts bytes, not characters; exactly 65,536 still passes. Checking ahead of the lock spares
    // an overlong text the wait and the vault read.
    if (code.size() > kMaxCodeBytes) throw Error(std::string(kCodeTooLongToSave));
    engine.locked([&](EngineSession&) {
        LocalAttempt a = load_attempt(vault, user_id, attempt_id);
        if (!is_started(a)) return;
        // The clock, the grace and the revision play no part here: while the status is still
        // started, a draft is stored even when the time is up.
        a.code_drafts.insert_or_assign(joined(question_id, language), std::string(code));
        save_attempt(vault, user_id, a);
    });
}

void submit_code(AttemptEngine& engine, OfflineVault& vault, std::int64_t user_id, std::string_view attempt_id,
                 std::string_view section_id, std::string_view question_id, std::string_view language,
                 std::string_view code, std::optional<bool> verdict) {
    if (code.size() > kMaxCodeBytes) throw Error(std::string(kCodeTooLongToSubmit));
    engine.locked([&](EngineSession& s) {
        LocalAttempt a = load_attempt(vault, user_id, attempt_id);
        if (!is_started(a)) throw Error(std::string(kAttemptEnded));
        s.tick(a);  // saved below in every case
        refuse_past_grace(vault, user_id, a);
        // The section is not compared, so the same code sent from another section meets the
        // existing entry, which keeps its first section and time.
        auto same = std::find_if(a.code_submissions.begin(), a.code_submissions.end(),
                                 [&](const LocalCodeSubmission& sub) {
                                     return sub.question_id == question_id && sub.language == language &&
                                            sub.code == code;
                                 });
        if (same != a.code_submissions.end()) {
            // A repeat without a verdict must not wipe out one already given.
            if (verdict) same->verdict = verdict;
        } else {
            a.code_submissions.push_back(LocalCodeSubmission{std::string(section_id), std::string(question_id),
                                                             std::string(language), std::string(code),
                                                             a.elapsed_ms, verdict});
            // Only an added entry can push the question over its limit, so a repeat needs no
            // trimming.
            trim_submissions(a.code_submissions, question_id);
        }
        a.revision += 1;
        save_attempt(vault, user_id, a);
    });
}

AttemptState finish_attempt(AttemptEngine& engine, OfflineVault& vault, std::int64_t user_id,
                            std::string_view attempt_id, std::vector<std::string> marked) {
    return engine.locked([&](EngineSession& s) {
        LocalAttempt a = load_attempt(vault, user_id, attempt_id);
        // A repeated finish returns the stored result and ignores its marked list. A late finish
        // is not refused as a late answer is: the tick brings the time up to date and the attempt
        // is ended.
        if (is_started(a)) {
            s.tick(a);
            finalize_attempt(vault, user_id, a, std::move(marked));
        }
        return attempt_state_view(std::move(a));
    });
}

}  // namespace velquor::offline_attempts
