#pragma once
// JSON text rewritten compactly straight from the text, as
// json::write(json::parse(text)) would give it, with no value tree: the cost
// is the output and eight bytes per member of the objects open at a time.
// Where an object repeats a key, it keeps that key at its first place with
// its last value, as json::parse keeps it: the text is then walked twice
// more, the second time to note each repeat (eight bytes per member of the
// objects open at a time, and the repeats; texts under 4 GiB), the third to
// write, however many objects repeat keys and however deep they lie.
//
//   std::string out;
//   json::write_compact(out, text);
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "util/json/source.hpp"

namespace velquor::json {

// A text of 4 GiB or more that repeats a key: its places do not fit the
// walk that notes them.
class RepeatsTooFar : public Error {
public:
    using Error::Error;
};

// Appends the compact text to out. Throws json::ReadError as json::parse,
// and RepeatsTooFar, with out left as it was.
void write_compact(std::string& out, std::string_view text);

// Takes src's next value as read_value would, with the same faults at the
// same places and the same depth limit, and appends its compact text to out
// (left as it was on a fault, RepeatsTooFar included).
void append_compact_value(TextSource& src, std::string& out);

// Takes src's next value as append_compact_value does, writing nothing.
void check_value(TextSource& src);
// check_value, answering the value's own text (white space before it left out).
std::string_view checked_value_text(TextSource& src);

// The whole text read as json::parse reads it, its depth limit included,
// with nothing built. Throws json::ReadError.
void check_text(std::string_view text);

}  // namespace velquor::json
