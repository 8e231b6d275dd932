#pragma once
// JSON text rewritten compactly straight from the text, as
// json::write(json::parse(text)) would give it, with no value tree: the cost
// is the output and eight bytes per member of the objects open at a time
// (and, for an object that repeats a key, a copy of its text and its keys).
//
//   std::string out;
//   json::write_compact(out, text);
#include <string>
#include <string_view>

#include "util/json/source.hpp"

namespace velquor::json {

// Appends the compact text to out; a repeated key keeps its first place and
// its last value, as json::parse keeps it. Throws json::ReadError as
// json::parse, with out left as it was.
void write_compact(std::string& out, std::string_view text);

// Takes src's next value as read_value would, with the same faults at the
// same places and the same depth limit, at the cost above and with nothing
// built. False, with src left inside the value, once an object repeats a key.
bool skip_value_unless_repeated(TextSource& src);

}  // namespace velquor::json
