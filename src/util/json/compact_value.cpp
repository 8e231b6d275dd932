/*
 * Turns a value tree into compact text with write and back with parse.
 */
#include "util/json/compact_value.hpp"

#include <utility>

#include "util/json/reader.hpp"
#include "util/json/writer.hpp"

namespace velquor::json {

CompactValue::CompactValue(const Value& v) : text_(write(v)) {}

CompactValue CompactValue::from_compact_text(std::string text) {
    CompactValue v;
    v.text_ = std::move(text);
    return v;
}

// Parses the whole text anew on each call.
Value CompactValue::value() const { return parse(text_); }

}  // namespace velquor::json
