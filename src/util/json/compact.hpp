#pragma once
// JSON text rewritten compactly straight from the text, as
// json::write(json::parse(text)) would give it, with no value tree: the cost
// is the output and eight bytes per member of the objects open at a time.
//
//   std::string out;
//   if (!json::write_compact(out, text)) out = json::write(json::parse(text));
#include <string>
#include <string_view>

namespace velquor::json {

// Appends the compact text to out. False, with out left as it was, when an
// object repeats a key (json::parse keeps the first place and the last
// value, which one pass cannot write). Throws json::ReadError as json::parse.
bool write_compact(std::string& out, std::string_view text);

}  // namespace velquor::json
