/*
 * Keeps one process-wide mark per locked file for the last wait that gave up on it. mark_stuck
 * sets or replaces the mark, still_stuck weighs it against a fresh look at the holder or against
 * its age, and forget_stuck erases it.
 */
#include "platform/detail/stuck_locks.hpp"

#include <map>
#include <mutex>

namespace velquor::platform::detail {
namespace {

struct StuckMark {
    HolderLook holder;
    bool at_work = false;
    std::chrono::steady_clock::time_point given_up;
};

struct StuckMarks {
    std::mutex mutex;
    std::map<LockedFile, StuckMark> marks;  // a few lock files at most
};

StuckMarks& stuck_marks() {
    static StuckMarks* marks = new StuckMarks;  // never destroyed: waits may run during exit
    return *marks;
}

}  // namespace

bool still_stuck(LockedFile file, std::chrono::milliseconds limit) {
    StuckMarks& all = stuck_marks();
    StuckMark mark;
    {
        // Copied out so that the mutex is free while /proc is read, and because forget_stuck below
        // locks it again.
        std::lock_guard lock(all.mutex);
        const auto found = all.marks.find(file);
        if (found == all.marks.end()) return false;
        mark = found->second;
    }
    bool stuck;
    if (mark.holder.seen) {
        const HolderLook now = look_at_lock_holder(file);
        stuck = same_holder(mark.holder, now) && (mark.at_work || !made_progress(mark.holder, now));
    } else {
        // With a limit of 5000 ms, a mark 3000 ms old still holds and one 5000 ms old has ended.
        stuck = std::chrono::steady_clock::now() - mark.given_up < limit;
    }
    if (!stuck) forget_stuck(file);
    return stuck;
}

void mark_stuck(LockedFile file, const HolderLook& holder, bool at_work) {
    StuckMarks& all = stuck_marks();
    std::lock_guard lock(all.mutex);
    all.marks.insert_or_assign(file, StuckMark{holder, at_work, std::chrono::steady_clock::now()});
}

void forget_stuck(LockedFile file) noexcept {
    StuckMarks& all = stuck_marks();
    std::lock_guard lock(all.mutex);
    all.marks.erase(file);
}

}  // namespace velquor::platform::detail
