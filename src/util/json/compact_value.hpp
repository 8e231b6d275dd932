#pragma once
// A JSON value kept as its compact text (json::write's bytes) rather than
// as a tree: for a record's field that holds any value and is only passed
// on, whose tree would cost many times its text.
//
//   struct Test { json::CompactValue marks; };   // read from text, compacted there
//   t.marks = json::Value(40);  t.marks.text() == "40";  t.marks.value().as_u64() == 40
#include <string>

#include "util/json/value.hpp"

namespace velquor::json {

class CompactValue {
public:
    CompactValue() = default;  // null
    CompactValue(const Value& v);  // NOLINT: a value converts as it is written

    // Compact text the caller vouches for (a reader's or the writer's output).
    static CompactValue from_compact_text(std::string text);

    const std::string& text() const noexcept { return text_; }
    bool is_null() const noexcept { return text_ == "null"; }
    // The value read back from the text.
    Value value() const;

    friend bool operator==(const CompactValue&, const CompactValue&) = default;

private:
    std::string text_ = "null";
};

}  // namespace velquor::json
