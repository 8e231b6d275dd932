#pragma once
// The shape of one front-end command as the dispatcher reads it: its name,
// whether it is answered at once or from a task, and its parameters in the
// order they are taken. The command tables are plain data of this form.
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>

namespace velquor::shell {

enum class CommandMode : std::uint8_t { Sync, Async };

// Where a parameter's value comes from.
enum class ParamSource : std::uint8_t {
    Argument,   // a key of the front end's argument object
    State,      // a managed state, named by its argument name
    AppHandle,  // the application handle ("app" / "appHandle")
};

// How a front-end argument is decoded.
enum class ArgKind : std::uint8_t {
    Text,          // a string
    OptionalText,  // a string; missing or null is "none"
    Signed,        // a whole number in the signed 64-bit range
    Unsigned,      // a whole number in the unsigned 64-bit range
    OptionalFlag,  // true or false; missing or null is "none"
    Json,          // any JSON value; null is passed on
    List,          // an array, each element of `element` kind
    Map,           // an object, each value of `element` kind
    Record,        // an object by field name, or an array of the fields in order
};

struct ParamDecl {
    std::string_view name;
    ParamSource source = ParamSource::Argument;
    ArgKind kind = ArgKind::Json;
    ArgKind element = ArgKind::Text;  // the element kind of a List or Map
    std::string_view record;          // the record type's name for a Record
};

struct CommandDecl {
    static constexpr std::size_t kMaxParams = 10;

    constexpr CommandDecl(std::string_view command, CommandMode how, std::initializer_list<ParamDecl> list)
        : name(command), mode(how), count(list.size()) {
        std::size_t i = 0;
        for (const ParamDecl& p : list) {
            if (i == kMaxParams) break;  // caught by the table test through `count`
            storage[i++] = p;
        }
    }

    constexpr std::span<const ParamDecl> params() const {
        return {storage.data(), count < kMaxParams ? count : kMaxParams};
    }

    std::string_view name;
    CommandMode mode;
    std::size_t count;
    std::array<ParamDecl, kMaxParams> storage{};
};

// Short forms for writing the tables.
namespace param {
constexpr ParamDecl text(std::string_view n) { return {n, ParamSource::Argument, ArgKind::Text}; }
constexpr ParamDecl optional_text(std::string_view n) { return {n, ParamSource::Argument, ArgKind::OptionalText}; }
constexpr ParamDecl signed_int(std::string_view n) { return {n, ParamSource::Argument, ArgKind::Signed}; }
constexpr ParamDecl unsigned_int(std::string_view n) { return {n, ParamSource::Argument, ArgKind::Unsigned}; }
constexpr ParamDecl optional_flag(std::string_view n) { return {n, ParamSource::Argument, ArgKind::OptionalFlag}; }
constexpr ParamDecl json_value(std::string_view n) { return {n, ParamSource::Argument, ArgKind::Json}; }
constexpr ParamDecl list_of(std::string_view n, ArgKind element) {
    return {n, ParamSource::Argument, ArgKind::List, element};
}
constexpr ParamDecl map_of(std::string_view n, ArgKind value) {
    return {n, ParamSource::Argument, ArgKind::Map, value};
}
constexpr ParamDecl record(std::string_view n, std::string_view type) {
    return {n, ParamSource::Argument, ArgKind::Record, ArgKind::Text, type};
}
constexpr ParamDecl state(std::string_view n) { return {n, ParamSource::State}; }
constexpr ParamDecl app(std::string_view n = "app") { return {n, ParamSource::AppHandle}; }
}  // namespace param

}  // namespace velquor::shell
