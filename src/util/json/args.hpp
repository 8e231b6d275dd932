#pragma once
// Command arguments: the texts with which a command refuses its arguments,
// and a reader of one argument from the call's argument object.
//
//   auto path = json::read_arg<std::string>(args, "read_text_file", "path");
//   // path = 5   -> "invalid args `path` for command `read_text_file`: invalid type: integer `5`, expected a string"
//   // no path    -> "invalid args `path` for command `read_text_file`: command read_text_file missing required key path"
//   auto model = json::read_arg<std::optional<std::string>>(args, "ai_model_download", "modelId");
//   // absent or null -> std::nullopt
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/error.hpp"
#include "util/json/read_error.hpp"
#include "util/json/record.hpp"
#include "util/json/value.hpp"

namespace velquor::json {

// "invalid args `K` for command `C`: <reason>"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);
// "command C missing required key K"
std::string missing_required_key(std::string_view command, std::string_view key);
// "command C expected a value for key K but the IPC call used a bytes payload"
std::string bytes_payload(std::string_view command, std::string_view key);

namespace detail {
template <class T>
struct is_optional_arg : std::false_type {};
template <class T>
struct is_optional_arg<std::optional<T>> : std::true_type {};
}  // namespace detail

// Reads argument `key` of `command`. args is the call's argument object, or
// null when the call carried none. The argument's value is moved out. An
// std::optional argument is none when its key is absent. Failures throw
// velquor::Error with the invalid-args text.
template <class T>
T read_arg(Object* args, std::string_view command, std::string_view key) {
    Value* v = args ? args->find(key) : nullptr;
    if (!v) {
        if constexpr (detail::is_optional_arg<T>::value) return T{};
        else throw velquor::Error(invalid_args(key, command, missing_required_key(command, key)));
    }
    try {
        return read_value<T>(std::move(*v));
    } catch (const ReadError& e) {
        throw velquor::Error(invalid_args(key, command, e.message()));
    }
}

}  // namespace velquor::json
