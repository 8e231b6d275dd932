#pragma once
// One registered model-server process, as kept in memory and in
// "sidecars.json". `path` and `started` together identify the process
// instance; the pid alone is never trusted for a kill. `app_pid` and
// `app_started` name the app that started it: two instances on one data
// folder share the file, and only an entry whose app has gone is a leftover.
#include <cstdint>
#include <optional>
#include <string>

#include "util/json/record.hpp"

namespace velquor::ai_proc {

struct Entry {
    std::uint32_t pid = 0;
    // File name of the executable that was started (UTF-8, U+FFFD for bytes
    // that are not).
    std::string image;
    // Full path of the running executable as /proc/<pid>/exe names it. Always
    // set by registration; a file may hold null.
    std::optional<std::string> path;
    // Start time in clock ticks since boot (/proc/<pid>/stat field 22); 0
    // means unknown, and such an entry is never killed.
    std::uint64_t started = 0;
    // The app's pid and start time, likewise; 0 in files of earlier
    // versions, whose entries are never acted on.
    std::uint32_t app_pid = 0;
    std::uint64_t app_started = 0;

    friend bool operator==(const Entry&, const Entry&) = default;
};

// Written compact in this key order, path as null when absent. Read from an
// object (pid and image required) or an array of which the fields after
// image may be left off.
constexpr auto json_record(json::Tag<Entry>) {
    using json::field;
    return json::record("Entry",
                        field("pid", &Entry::pid),
                        field("image", &Entry::image),
                        field("path", &Entry::path).or_default(),
                        field("started", &Entry::started).or_default(),
                        field("app_pid", &Entry::app_pid).or_default(),
                        field("app_started", &Entry::app_started).or_default());
}

}  // namespace velquor::ai_proc
