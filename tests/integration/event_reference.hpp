#pragma once
// The events the README's command reference lists ("event" lines of
// src/commands/answers.txt), for checking what the headless door sends.
//
//   if (auto fault = event_reference_fault(line)) ADD_FAILURE() << *fault;
#include <optional>
#include <string>

#include "util/json/value.hpp"

namespace velquor::testing {

// Why an event line of the door does not match the reference (an event it
// does not list, or a payload of none of its forms); none when it matches.
std::optional<std::string> event_reference_fault(const json::Value& line);

}  // namespace velquor::testing
