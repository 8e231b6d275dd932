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

// Shortest text that reads back as the same double: a decimal point and at
// least one digit after it from 1e-5 up to below 1e16 (1.5, 100.0, 0.001),
// else an exponent (1e21, 1.5e-7); 0.0 and -0.0 for zeros. Not-finite values
// give NaN, inf or -inf (the writers put null for them instead).
std::string format_double(double d);
// Appends format_double(d) to out without a temporary.
void append_double(std::string& out, double d);

}  // namespace velquor::json
