/*
 * Decides whether a line passes by scanning a flat list of entries, one per target, and comparing
 * the line's level with the threshold found.
 */
#include "util/log/level_filter.hpp"

namespace velquor::log {
namespace {

bool covers(std::string_view entry, std::string_view target) {
    if (!target.starts_with(entry)) return false;
    // For entry "a::b", target "a::bc" leaves "c" and is refused, while "a::b::c" leaves "::c" and
    // is covered.
    const std::string_view rest = target.substr(entry.size());
    return rest.empty() || rest.starts_with("::");
}

}  // namespace

LevelFilter& LevelFilter::set(std::string target, Level level) {
    for (auto& [t, l] : entries_) {
        if (t == target) {
            l = level;
            return *this;
        }
    }
    entries_.emplace_back(std::move(target), level);
    return *this;
}

Level LevelFilter::level_for(std::string_view target) const {
    Level found = default_;
    std::size_t best = 0;
    bool any = false;
    for (const auto& [t, l] : entries_) {
        // The any flag lets an empty entry win as the first match; its size 0 is not above the
        // starting best of 0.
        if (covers(t, target) && (!any || t.size() > best)) {
            found = l;
            best = t.size();
            any = true;
        }
    }
    return found;
}

bool LevelFilter::allows(std::string_view target, Level level) const {
    if (level == Level::Off) return false;
    const Level threshold = level_for(target);
    return threshold != Level::Off && level >= threshold;
}

}  // namespace velquor::log
