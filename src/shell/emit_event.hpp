#pragma once
// Sends a named event with a JSON payload to the front end.
//
//   shell::emit_event_to_frontend(app, "ai:chunk", json::Object{{"requestId", id}, {"text", chunk}});
#include <string_view>

#include "shell/app_handle.hpp"
#include "util/json/value.hpp"

namespace velquor::shell {

// Throws velquor::Error when the door cannot deliver it.
void emit_event_to_frontend(const AppHandle& app, std::string_view event, const json::Value& payload);

}  // namespace velquor::shell
