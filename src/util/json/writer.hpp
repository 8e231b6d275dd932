#pragma once
// JSON text writers. Escaping: only the quotation mark, the backslash and the
// characters below 0x20 (\b \t \n \f \r by letter, others as \u00xx in lower
// case); the slash, DEL and all non-ASCII text are written as they are.
// Numbers keep their form; doubles are written shortest round-trip with ".0"
// on whole values (format_double), and a double that is not finite as null.
//
//   std::string compact = json::write(v);         // {"a":[1,2.0],"b":{}}
//   std::string pretty  = json::write_pretty(v);  // 2-space indent, "k": v, no final newline
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/json/value.hpp"

namespace velquor::json {

std::string write(const Value& v);
void write(std::string& out, const Value& v);  // appends

std::string write_pretty(const Value& v);
void write_pretty(std::string& out, const Value& v);  // appends

// Pieces for writers that stream records straight into a buffer.
void append_null(std::string& out);
void append_bool(std::string& out, bool b);
void append_u64(std::string& out, std::uint64_t n);
void append_i64(std::string& out, std::int64_t n);
void append_f64(std::string& out, double d);  // null when not finite
void append_string(std::string& out, std::string_view s);  // quoted and escaped
// How many bytes append_string writes for s, quotes included.
std::size_t string_size(std::string_view s) noexcept;

}  // namespace velquor::json
