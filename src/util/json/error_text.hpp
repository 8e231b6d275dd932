#pragma once
// The texts of the reading errors, shared by the value reader, the record kit
// and the command dispatcher.
//
//   found(Value(12))                        -> "integer `12`"
//   invalid_type(found(v), "a string")      -> "invalid type: integer `12`, expected a string"
//   invalid_value("integer `-1`", "u32")    -> "invalid value: integer `-1`, expected u32"
//   invalid_length(3, "struct X with 5 elements")
//   missing_field("k") -> "missing field `k`";  duplicate_field("k") -> "duplicate field `k`"
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/json/double_text.hpp"

namespace velquor::json {

class Value;

// How a value met by a reader is named in a message.
std::string found(const Value& v);
std::string found_null();
std::string found_bool(bool b);
std::string found_u64(std::uint64_t n);
std::string found_i64(std::int64_t n);
std::string found_f64(double d);
std::string found_string(std::string_view s);  // string "…" with \" \\ and controls escaped
std::string found_sequence();
std::string found_map();

std::string invalid_type(std::string_view found_text, std::string_view expected);
std::string invalid_value(std::string_view found_text, std::string_view expected);
std::string invalid_length(std::size_t n, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);

// "struct Name" and "struct Name with N elements".
std::string struct_expected(std::string_view name);
std::string struct_expected(std::string_view name, std::size_t fields);
inline constexpr std::string_view fewer_elements_in_array = "fewer elements in array";

}  // namespace velquor::json
