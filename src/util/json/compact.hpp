#pragma once
// JSON text rewritten compactly straight from the text, as
// json::write(json::parse(text)) would give it, with no value tree: the cost
// is the output and eight bytes per member of the objects open at a time.
//
//   std::string out;
//   if (!json::write_compact(out, text)) out = json::write(json::parse(text));
#include <string>
#include <string_view>

#include "util/json/source.hpp"

namespace velquor::json {

// Appends the compact text to out. False, with out left as it was, when an
// object repeats a key (json::parse keeps the first place and the last
// value, which one pass cannot write). Throws json::ReadError as json::parse.
bool write_compact(std::string& out, std::string_view text);

// Takes src's next value as read_value would, with the same faults at the
// same places and the same depth limit, at the cost above and with nothing
// built. False, with src left inside the value, once an object repeats a key.
bool skip_value_unless_repeated(TextSource& src);

}  // namespace velquor::json
