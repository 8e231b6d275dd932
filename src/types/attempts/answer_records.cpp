/*
 * Copies a stored submission into its outgoing form, dropping any verdict without a check.
 */
#include "types/attempts/answer_records.hpp"

namespace velquor::types::attempts {

OutgoingCodeSubmission to_outgoing(const LocalCodeSubmission& s) {
    return {s.section_id, s.question_id, s.language, s.code, s.at_ms};
}

}  // namespace velquor::types::attempts
