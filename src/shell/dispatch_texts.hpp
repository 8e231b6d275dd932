#pragma once
// The dispatcher's own refusals.
#include <string>
#include <string_view>

namespace velquor::shell {

// "Command <name> not found": a name that is no registered command.
std::string command_not_found_text(std::string_view name);
// "Command <name> not allowed by ACL": a caller that may not call commands.
std::string command_not_allowed_text(std::string_view name);
// "state not managed for field `<arg>` on command `<command>`. " and a hint.
std::string state_not_managed_text(std::string_view arg, std::string_view command);

}  // namespace velquor::shell
