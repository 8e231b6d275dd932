// Marking an attempt section by section.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "modules/offline_attempts/attempt_time.hpp"
#include "modules/offline_attempts/marking.hpp"
#include "types/attempts/attempt_values.hpp"

namespace velquor::offline_attempts {

using types::attempts::AnswerKey;
using types::attempts::AttemptScore;
using types::attempts::KeySection;
using types::attempts::LocalAttempt;
using types::attempts::LocalCodeSubmission;
using types::attempts::PackedTexts;
using types::attempts::SectionScore;

namespace {

// A section's distinct question ids in sorted order, kept as places in the
// key's ids: four bytes an id, however long.
class SectionQuestions {
public:
    // An id listed twice in the key is kept once: q3, q1, q3 gives a size of 2, read in the order
    // q1, q3. That size becomes the section's total marks.
    explicit SectionQuestions(const PackedTexts& ids) : ids_(ids), order_(ids.distinct_sorted()) {}

    std::size_t size() const noexcept { return order_.size(); }
    std::string_view operator[](std::size_t i) const noexcept { return ids_[order_[i]]; }
    bool contains(std::string_view id) const {
        // The search compares the texts behind the places, not the places themselves, so it relies
        // on order_ staying sorted by text. lower_bound gives the first id not below the wanted
        // one, which may be a different id or the end; hence both tests after it.
        const auto it = std::lower_bound(order_.begin(), order_.end(), id,
                                         [&](std::uint32_t at, std::string_view v) { return ids_[at] < v; });
        return it != order_.end() && ids_[*it] == id;
    }

private:
    // A reference, so the key's ids must outlive this object and stay unchanged.
    const PackedTexts& ids_;
    std::vector<std::uint32_t> order_;
};

// Deductions come from the key and may be as large as a double goes; an
// infinite total would be written as null and the record never read back,
// so the sums saturate at the largest finite value.
double saturate(double v) {
    constexpr double kMax = std::numeric_limits<double>::max();
    // NaN fails both comparisons below and would pass through, so it is caught first.
    if (std::isnan(v)) return 0.0;
    return v > kMax ? kMax : (v < -kMax ? -kMax : v);
}
double finite_sum(double a, double b) { return saturate(a + b); }

// The deadline itself is still in time: with 75,000, an at_ms of 75,000 counts and 75,001 does
// not.
bool within(std::uint64_t at_ms, std::optional<std::uint64_t> deadline) { return !deadline || at_ms <= *deadline; }

// Goes by question, not by submission, so repeated tries count as one attempt. One pass outweighs
// everything else, and an unjudged submission outweighs failures. Verdicts of false, none and true
// earn the mark; false and none leave the question pending; false and false cost one deduction,
// not two.
void mark_code_section(const LocalAttempt& attempt, const KeySection& s, const SectionQuestions& questions,
                       std::optional<std::uint64_t> deadline, double deduction, SectionScore& out) {
    for (std::size_t i = 0; i < questions.size(); ++i) {
        const std::string_view q = questions[i];
        const auto subs = submissions_for_question(attempt.code_submissions, s.id, q, deadline);
        if (subs.empty()) continue;
        ++out.attempted;
        bool passed = false, unjudged = false;
        for (const LocalCodeSubmission* sub : subs) {
            // The verdict is optional: an empty one does not equal true, and the next line tells
            // it apart from a false one.
            if (sub->verdict == true) passed = true;
            if (!sub->verdict) unjudged = true;
        }
        if (passed) {
            ++out.correct;
            out.marks_obtained += 1;
        } else if (unjudged) {
            ++out.pending;  // the school's server decides; no marks either way
        } else {
            out.marks_obtained = finite_sum(out.marks_obtained, -deduction);
        }
    }
}

void mark_choice_section(const LocalAttempt& attempt, const AnswerKey& key, const KeySection& s,
                         const SectionQuestions& questions, std::optional<std::uint64_t> deadline,
                         double deduction, SectionScore& out) {
    // The ids inside each answer decide, never its map key.
    for (const auto& [map_key, a] : attempt.answers) {
        if (a.section_id != s.id || !questions.contains(a.question_id)) continue;
        // Late and blank answers are passed over before the count, so they cost no deduction and
        // don't lower the accuracy.
        if (!within(a.at_ms, deadline) || is_blank_answer(a.answered)) continue;
        ++out.attempted;
        const auto q = key.questions.find(a.question_id);
        // An answer whose question has no entry in key.questions takes the same branch as a wrong
        // one. With a deduction of 0.25, three right and one wrong give 2.75.
        if (q != key.questions.end() && answer_matches_key(q->second.type, q->second.correct, a.answered)) {
            ++out.correct;
            out.marks_obtained += 1;
        } else {
            out.marks_obtained = finite_sum(out.marks_obtained, -deduction);
        }
    }
}

}  // namespace

std::vector<const LocalCodeSubmission*> submissions_for_question(const std::vector<LocalCodeSubmission>& submissions,
                                                                 std::string_view section_id,
                                                                 std::string_view question_id,
                                                                 std::optional<std::uint64_t> deadline_ms) {
    // The pointers lead into the caller's vector and hold only while it is neither changed nor
    // destroyed.
    std::vector<const LocalCodeSubmission*> found;
    for (const LocalCodeSubmission& s : submissions)
        if (s.section_id == section_id && s.question_id == question_id && within(s.at_ms, deadline_ms))
            found.push_back(&s);
    return found;
}

AttemptScore mark_attempt(const LocalAttempt& attempt, const AnswerKey& key) {
    const std::optional<std::uint64_t> deadline = deadline_ms(attempt);
    AttemptScore score;
    std::uint64_t pending = 0;
    for (const KeySection& s : key.sections) {
        const SectionQuestions questions(s.question_ids);
        const double deduction = types::attempts::section_deduction(s);
        // One mark per distinct question makes the section's total; the counters start at zero and
        // are filled by whichever marking function the source selects.
        SectionScore section{s.id, s.title, questions.size(), 0, 0, 0.0, s.source, 0};
        if (s.source == types::attempts::kSourceCode)
            mark_code_section(attempt, s, questions, deadline, deduction, section);
        else
            mark_choice_section(attempt, key, s, questions, deadline, deduction, section);

        score.total_marks += static_cast<double>(section.total_marks);
        score.marks_obtained = finite_sum(score.marks_obtained, section.marks_obtained);
        score.attempted += section.attempted;
        score.correct_count += section.correct;
        pending += section.pending;
        // Moved from here, so the totals above have to be read first.
        score.sections.push_back(std::move(section));
    }
    score.coding_pending = pending > 0;

    // A key without questions would divide by zero; the percentage then keeps its initial value.
    if (score.total_marks > 0) {
        const double p = saturate(score.marks_obtained / score.total_marks * 100.0);
        // With 4 questions, 1.5 marks give 37.5, while -1 mark gives -25 and is stored as 0.
        // marks_obtained itself stays negative.
        score.percentage = p > 0 ? p : 0.0;  // never below 0 under negative marking
    }
    // Pending questions were counted as attempted too, so this can't wrap. With 5 attempted, 1
    // pending and 3 correct, accuracy is 3 of 4, or 75.
    const std::uint64_t judged = score.attempted - pending;
    if (judged > 0) score.accuracy = static_cast<double>(score.correct_count) / static_cast<double>(judged) * 100.0;
    return score;
}

}  // namespace velquor::offline_attempts
