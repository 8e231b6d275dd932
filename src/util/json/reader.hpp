#pragma once
// Strict RFC 8259 reader. The text must hold exactly one value, with only
// spaces, tabs, line feeds and carriage returns around it (no byte order
// mark). Objects keep member order; a repeated member keeps its first place
// and takes its last value. Arrays and objects nest at most 127 deep. Strings
// must be valid UTF-8 and \u escapes must pair surrogates. Whole numbers that
// fit u64 (non-negative) or i64 (negative) keep that form; every other number,
// "-0" included, is a double; a number too large for a double is refused.
//
// Failures throw json::ReadError whose context() is the message and its place,
// e.g. "EOF while parsing an object at line 1 column 9".
//
//   json::Value v = json::parse(text);
#include <string_view>

#include "util/json/read_error.hpp"
#include "util/json/value.hpp"

namespace velquor::json {

// Deepest nesting of arrays and objects a reader accepts; opening one more
// level fails with "recursion limit exceeded".
inline constexpr int max_depth = 127;

Value parse(std::string_view text);

}  // namespace velquor::json
