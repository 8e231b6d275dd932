#include "types/attempts/answer_key.hpp"

#include "types/attempts/attempt_values.hpp"

namespace velquor::types::attempts {

AnswerKey parse_answer_key(std::string_view text) { return json::read_text<AnswerKey>(text); }

bool has_code(const AnswerKey& key) {
    for (const KeySection& s : key.sections)
        if (s.source == kSourceCode && !s.question_ids.empty()) return true;
    return false;
}

double section_deduction(const KeySection& section) {
    return section.marking_type == kMarkingNegative && section.negative_marks > 0 ? section.negative_marks : 0.0;
}

}  // namespace velquor::types::attempts
