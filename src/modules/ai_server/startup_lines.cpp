/*
 * Holds the opening lines of a starting server's error output behind one mutex, so a writer and a
 * reader can be on different threads. Readers get a copy, and the search for a refused option
 * therefore runs on it without the lock.
 */
#include "modules/ai_server/startup_lines.hpp"

#include <algorithm>
#include <cctype>

namespace velquor::ai_server {

void StartupLines::add(std::string_view line) {
    std::lock_guard lock(mutex_);
    // Once sixteen lines are held, later ones are dropped, so the earliest output is what
    // survives.
    if (lines_.size() >= kMostLines) return;
    lines_.emplace_back(line.substr(0, kLongestLine));
}

void StartupLines::mark_ended() {
    std::lock_guard lock(mutex_);
    ended_ = true;
}

bool StartupLines::ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

std::vector<std::string> StartupLines::snapshot() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

bool refuses_an_option(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        std::string lower(line);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (lower.find("invalid argument") != std::string::npos || lower.find("unknown argument") != std::string::npos)
            return true;
    }
    return false;
}

}  // namespace velquor::ai_server
