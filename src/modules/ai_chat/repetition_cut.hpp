#pragma once
// The cut of an answer that keeps writing the same line. Lines are split at
// line feeds (a carriage return before one is not part of the line; a final
// line feed starts no further line) and compared by their trimmed forms.
//
//   if (is_runaway_repetition(answer)) answer = cut_runaway_repetition(answer);
#include <string>
#include <string_view>
#include <vector>

namespace velquor::ai_chat {

std::vector<std::string_view> split_lines(std::string_view text);

// The trimmed non-blank lines from the end backwards, at most five; [0] is
// the last one.
std::vector<std::string_view> last_nonblank_lines(std::string_view text);

// Four equal non-blank lines of at least 9 bytes right before the last
// non-blank line (which may still be being written).
bool is_runaway_repetition(std::string_view text);

// The text up to the repeated run, then one copy of the repeated line.
std::string cut_runaway_repetition(std::string_view text);

}  // namespace velquor::ai_chat
