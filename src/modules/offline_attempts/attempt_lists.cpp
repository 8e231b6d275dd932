/*
 * Works through a learner's records in bulk: lists them, ends the expired ones and sets an ended
 * attempt against its key. Listing and closing tick each record in memory, and a change reaches
 * the vault only through save_attempt or finalize_attempt. The review does not tick and goes by
 * the stored status, so an attempt past its grace has no review until another operation ends it.
 */
#include "modules/offline_attempts/attempt_lists.hpp"

#include <algorithm>

#include "modules/offline_attempts/attempt_commands.hpp"
#include "modules/offline_attempts/attempt_store.hpp"
#include "modules/offline_attempts/attempt_time.hpp"
#include "modules/offline_attempts/finalize_attempt.hpp"
#include "modules/offline_attempts/marking.hpp"
#include "types/attempts/attempt_values.hpp"

namespace velquor::offline_attempts {

using types::attempts::AttemptState;
using types::attempts::KeyQuestion;
using types::attempts::LocalAnswer;
using types::attempts::LocalAttempt;
using types::attempts::ReviewItem;

std::vector<AttemptState> attempt_state_views(std::vector<LocalAttempt> attempts) {
    std::vector<AttemptState> views;
    views.reserve(attempts.size());
    for (LocalAttempt& a : attempts) views.push_back(attempt_state_view(std::move(a)));
    return views;
}

std::vector<AttemptState> list_attempts(AttemptEngine& engine, offline_vault::OfflineVault& vault,
                                        std::int64_t user_id) {
    return engine.locked([&](EngineSession& s) {
        std::vector<LocalAttempt> attempts = list_attempt_records(vault, user_id);
        // Written back only when the tick changed the attempt's state: a
        // flag raised, or the time it was closed counted at the first meeting
        // of this run. Time that merely ran on in this run is held by the
        // run's anchors, and counted again from the stored wall-clock reading
        // after a restart, so a listing costs no synced write per running
        // attempt.
        for (LocalAttempt& a : attempts) {
            // The four values are taken before the tick, which changes the record in place and can
            // leave an anchor for it.
            const bool met = s.anchors().contains(a.id);
            const std::uint64_t elapsed = a.elapsed_ms;
            const std::int64_t wall = a.last_wall_ms;
            const std::size_t flags = a.flags.size();
            if (!s.tick(a)) continue;
            // An attempt that already had an anchor and moves from 60,000 to 61,000 ms is listed
            // with the new time but not saved; the same change without an anchor is saved. Flags
            // are compared by number alone, which relies on the tick adding flags and not swapping
            // them.
            const bool caught_up = !met && (a.elapsed_ms != elapsed || a.last_wall_ms != wall);
            if (caught_up || a.flags.size() != flags) save_attempt(vault, user_id, a);
        }
        std::stable_sort(attempts.begin(), attempts.end(), [](const LocalAttempt& x, const LocalAttempt& y) {
            if (x.started_at_ms != y.started_at_ms) return x.started_at_ms > y.started_at_ms;
            return x.id > y.id;
        });
        return attempt_state_views(std::move(attempts));
    });
}

std::uint64_t close_expired_attempts(AttemptEngine& engine, offline_vault::OfflineVault& vault,
                                     std::int64_t user_id) {
    return engine.locked([&](EngineSession& s) {
        std::uint64_t count = 0;
        for (LocalAttempt& a : open_attempt_records(vault, user_id)) {
            // Ticked before the grace is judged, so time spent with the app closed counts. An
            // attempt still within its grace keeps the new clock values.
            if (s.tick(a)) save_attempt(vault, user_id, a);
            if (!past_grace(a)) continue;
            // An error here stops the loop; attempts ended before it stay ended.
            finalize_attempt(vault, user_id, a);
            ++count;
        }
        return count;
    });
}

ReviewMap build_review_items(std::map<std::string, KeyQuestion> questions,
                             const std::map<std::string, LocalAnswer>& answers) {
    // Each question's first non-blank answer, found once for all questions.
    std::map<std::string_view, const LocalAnswer*> first_answer;
    // The map runs in "section|question" order and try_emplace keeps the first entry, so for q1
    // answered in S1 and S2 the S1 answer counts unless it is blank. Keys and pointers refer into
    // `answers`, which must stay unchanged meanwhile.
    for (const auto& [map_key, a] : answers)
        if (!is_blank_answer(a.answered)) first_answer.try_emplace(a.question_id, &a);
    ReviewMap items;
    for (auto& [question_id, q] : questions) {
        std::optional<bool> right;
        // Without a non-blank answer `right` stays empty, which keeps an unanswered question apart
        // from a wrong one. The judging must come before q.correct is moved away below.
        if (const auto answer = first_answer.find(question_id); answer != first_answer.end())
            right = answer_matches_key(q.type, q.correct, answer->second->answered);
        items.insert_or_assign(question_id, ReviewItem{std::move(q.correct), std::move(q.explanation), right});
    }
    return items;
}

std::optional<ReviewMap> review_attempt(AttemptEngine& engine, offline_vault::OfflineVault& vault,
                                        std::int64_t user_id, std::string_view attempt_id) {
    return engine.locked([&](EngineSession&) -> std::optional<ReviewMap> {
        const LocalAttempt a = load_attempt(vault, user_id, attempt_id);
        // The correct answers are not handed out while the attempt can still be answered.
        if (a.status == types::attempts::kStatusStarted) return std::nullopt;
        auto key = load_answer_key(vault, user_id, a);
        if (!key) return std::nullopt;
        return build_review_items(std::move(key->questions), a.answers);
    });
}

}  // namespace velquor::offline_attempts
