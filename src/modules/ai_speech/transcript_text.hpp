#pragma once
// The engine's raw transcript (one segment per line) turned into the one
// line of text the learner's answer becomes.
#include <string>
#include <string_view>

namespace velquor::ai_speech {

// Lines trimmed; lines wholly in parentheses ("(wind blowing)") dropped; the
// rest joined with spaces; bracketed spans ("[BLANK_AUDIO]", nested, or an
// unclosed "[" to the end) removed; white space normalised. May be empty.
std::string clean_transcript(std::string_view raw);

// Every run of Unicode white space becomes one space; none at the ends.
std::string normalize_spaces(std::string_view text);

}  // namespace velquor::ai_speech
