#pragma once
// Test helper: JSON text -> parsed value -> one record (by its value entry)
// -> compact text again, or the reader's error text.
#include <ostream>
#include <string>
#include <string_view>

namespace velquor::types::online_tests {

enum class Rec {
    TestData,
    Overview,
    Details,
    AttemptResponse,
    AttemptOverview,
    AttemptDetails,
    QuestionDTO,
    OptionDTO,
    Question,    // OnlineTestQuestion
    Option,      // TestOption
    V2Question,  // objects only
};

// The written text, or the error's text when reading fails. The input must
// be valid JSON.
std::string read_write(Rec rec, std::string_view json_text);

// One row of a table: a record read from `input` gives `want`.
struct Case {
    Rec rec;
    std::string input;
    std::string want;
};

inline void PrintTo(const Case& c, std::ostream* os) { *os << c.input; }

}  // namespace velquor::types::online_tests
