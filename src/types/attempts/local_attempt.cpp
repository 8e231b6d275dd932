/*
 * Parses and writes attempts through one shared field list, so both directions agree on member
 * names.
 */
#include "types/attempts/local_attempt.hpp"

namespace velquor::types::attempts {

LocalAttempt parse_local_attempt(std::string_view text) { return json::read_text<LocalAttempt>(text); }

std::string write_local_attempt(const LocalAttempt& attempt) { return json::write_text(attempt); }

}  // namespace velquor::types::attempts
