/*
 * Builds refusal texts by appending the pieces to one owned string, so a result outlives the views
 * it was made from; names go in unchanged, and an empty one just leaves its place empty.
 */
#include "shell/dispatch_texts.hpp"

namespace velquor::shell {

std::string command_not_found_text(std::string_view name) {
    std::string s = "Command ";
    s += name;
    s += " not found";
    return s;
}

std::string command_not_allowed_text(std::string_view name) {
    std::string s = "Command ";
    s += name;
    s += " not allowed by ACL";
    return s;
}

std::string state_not_managed_text(std::string_view arg, std::string_view command) {
    std::string s = "state not managed for field `";
    s += arg;
    s += "` on command `";
    s += command;
    s += "`. The state must be registered in the app's state table before this command is used.";
    return s;
}

}  // namespace velquor::shell
