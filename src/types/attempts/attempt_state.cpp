/*
 * Extends the stored record's JSON object with two computed members, once as text and once as a
 * Value; both forms must add the same names.
 */
#include "types/attempts/attempt_state.hpp"

namespace velquor::json {

using types::attempts::AttemptState;

void Codec<AttemptState>::write(std::string& out, const AttemptState& s) {
    write_text(out, s.attempt);
    out.pop_back();  // the record's closing brace; the two computed members follow
    // The leading comma relies on the record writing all its members, so the object is never empty
    // here.
    out += ",\"remaining_ms\":";
    write_text(out, s.remaining_ms);
    out += ",\"past_grace\":";
    append_bool(out, s.past_grace);
    out.push_back('}');
}

Value Codec<AttemptState>::to_value(const AttemptState& s) {
    Value v = write_value(s.attempt);
    v.as_object().insert_or_assign("remaining_ms", write_value(s.remaining_ms));
    v.as_object().insert_or_assign("past_grace", Value(s.past_grace));
    return v;
}

}  // namespace velquor::json
