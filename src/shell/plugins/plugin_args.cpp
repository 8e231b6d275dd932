/*
 * Reads argument shapes that the generic `arg` template does not cover: a flag inside an options
 * object, and bytes sent as numbers. Both functions accept a null `args`, and both throw `Error`
 * naming the top-level key and the command.
 */
#include "shell/plugins/plugin_args.hpp"

#include "util/error.hpp"

namespace velquor::shell::plugins {

bool option_flag(const PluginContext& context, json::Object* args, std::string_view options_key,
                 std::string_view key, bool fallback) {
    const json::Value* options = args ? args->find(options_key) : nullptr;
    if (!options || options->is_null()) return fallback;
    if (!options->is_object())
        throw Error(json::invalid_args(options_key, context.command, "expected an object of options"));
    const json::Value* v = options->find(key);
    if (!v || v->is_null()) return fallback;
    // Checked strictly, so 1 or "true" is refused and not taken as a flag. The error is filed
    // under the options key, with the member named in its text.
    if (!v->is_bool())
        throw Error(json::invalid_args(options_key, context.command, "option `" + std::string(key) + "` must be true or false"));
    return v->as_bool();
}

std::vector<std::uint8_t> byte_array_arg(const PluginContext& context, json::Object* args, std::string_view key) {
    const json::Value* v = args ? args->find(key) : nullptr;
    if (!v) throw Error(json::invalid_args(key, context.command, json::missing_required_key(context.command, key)));
    if (!v->is_array()) throw Error(json::invalid_args(key, context.command, "expected an array of bytes"));
    std::vector<std::uint8_t> bytes;
    bytes.reserve(v->as_array().size());
    for (const auto& b : v->as_array()) {
        // The range test comes before the cast, which would otherwise turn 256 into 0. Negative
        // numbers and fractions fail `is_u64`. One bad element refuses the whole array, while an
        // empty array gives empty bytes.
        if (!b.is_u64() || b.as_u64() > 255)
            throw Error(json::invalid_args(key, context.command, "expected an array of bytes"));
        bytes.push_back(static_cast<std::uint8_t>(b.as_u64()));
    }
    return bytes;
}

}  // namespace velquor::shell::plugins
