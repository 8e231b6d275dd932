// Judging one answer text against a key question.
#include <algorithm>

#include "modules/offline_attempts/marking.hpp"
#include "types/attempts/attempt_values.hpp"

namespace velquor::offline_attempts {

// Empty pieces are kept: "" gives one empty piece, and "A,,B" gives "A", "" and "B", so a stray
// comma changes the count that answer_matches_key compares. The pieces are views into the answered
// text and must not outlive it.
std::vector<std::string_view> split_choice_list(std::string_view answered) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = answered.find(',', start);
        if (comma == std::string_view::npos) {
            pieces.push_back(answered.substr(start));
            return pieces;
        }
        pieces.push_back(answered.substr(start, comma - start));
        start = comma + 1;
    }
}

bool answer_matches_key(std::string_view type, const types::attempts::PackedTexts& correct,
                        std::string_view answered) {
    if (answered.empty()) return false;
    if (type == types::attempts::kSingleChoice) {
        for (std::size_t i = 0; i < correct.size(); ++i)
            if (correct[i] == answered) return true;
        return false;
    }
    if (type == types::attempts::kMultipleChoice) {
        std::vector<std::string_view> pieces = split_choice_list(answered);
        // Order does not count, but repeats do. With "A" and "C" correct, "C,A" sorts to A, C and
        // matches, while "A,A" has the right count and still fails on the comparison.
        if (pieces.size() != correct.size()) return false;
        std::vector<std::string_view> right;
        right.reserve(correct.size());
        for (std::size_t i = 0; i < correct.size(); ++i) right.push_back(correct[i]);
        // string_view compares with char_traits<char>: bytes as unsigned.
        std::sort(pieces.begin(), pieces.end());
        std::sort(right.begin(), right.end());
        return pieces == right;
    }
    // A question of another type is not matched, whatever its key holds.
    return false;
}

}  // namespace velquor::offline_attempts
