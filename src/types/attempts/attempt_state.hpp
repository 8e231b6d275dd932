#pragma once
// How the attempt commands describe one attempt to the front end: the 24
// members of the stored record in its own order, then `remaining_ms` (null
// without a time limit) and `past_grace`, both worked out when the answer is
// made and never stored.
//
//   {"id":"01J…",…,"synced_at_ms":null,"remaining_ms":1800000,"past_grace":false}
#include <cstdint>
#include <optional>
#include <string>

#include "types/attempts/local_attempt.hpp"
#include "util/json/record.hpp"

namespace velquor::types::attempts {

struct AttemptState {
    LocalAttempt attempt;
    std::optional<std::uint64_t> remaining_ms;
    bool past_grace = false;

    friend bool operator==(const AttemptState&, const AttemptState&) = default;
};

}  // namespace velquor::types::attempts

namespace velquor::json {

// Only ever written.
template <>
struct Codec<types::attempts::AttemptState> {
    static void write(std::string& out, const types::attempts::AttemptState& s);
    static Value to_value(const types::attempts::AttemptState& s);
};

}  // namespace velquor::json
