#pragma once
// Reading a plug-in command's arguments with the same refusal texts as the
// program's own commands ("invalid args `path` for command `plugin:fs|…`").
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/plugins/plugin.hpp"
#include "util/json/args.hpp"

namespace velquor::shell::plugins {

template <class T>
T arg(const PluginContext& context, json::Object* args, std::string_view key) {
    return json::read_arg<T>(args, context.command, key);
}

// A member of an optional options object: a flag, or `fallback` when the
// object or the member is missing or null. A member of another type fails.
bool option_flag(const PluginContext& context, json::Object* args, std::string_view options_key,
                 std::string_view key, bool fallback);

// Bytes sent as an array of numbers 0-255.
std::vector<std::uint8_t> byte_array_arg(const PluginContext& context, json::Object* args, std::string_view key);

}  // namespace velquor::shell::plugins
