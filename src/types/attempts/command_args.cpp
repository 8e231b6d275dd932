/*
 * Ties each record type to the argument name it is read from; that name also appears in the error
 * text when reading fails.
 */
#include "types/attempts/command_args.hpp"

#include "util/json/args.hpp"

namespace velquor::types::attempts {

BeginAttempt read_begin_attempt_arg(json::Object* args, std::string_view command) {
    return json::read_arg<BeginAttempt>(args, command, "input");
}

SyncOutcome read_sync_outcome_arg(json::Object* args, std::string_view command) {
    return json::read_arg<SyncOutcome>(args, command, "outcome");
}

}  // namespace velquor::types::attempts
