#pragma once
// Which lines pass, by target. An entry for "a::b" covers "a::b" itself and
// every target below it ("a::b::c"), but not "a::bc". The longest entry that
// covers a target decides; a target no entry covers gets the default level.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/log/level.hpp"

namespace velquor::log {

class LevelFilter {
public:
    explicit LevelFilter(Level default_level = Level::Off) : default_(default_level) {}

    // Adds or replaces the entry for target.
    LevelFilter& set(std::string target, Level level);

    Level level_for(std::string_view target) const;
    bool allows(std::string_view target, Level level) const;

    Level default_level() const noexcept { return default_; }
    const std::vector<std::pair<std::string, Level>>& entries() const noexcept { return entries_; }

private:
    Level default_;
    std::vector<std::pair<std::string, Level>> entries_;
};

}  // namespace velquor::log
