#pragma once
// Collects log lines in memory while it lives, for tests that check what an
// area logged. It sets its own filter (everything, unless told otherwise) and
// puts the previous filter back when it goes.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/log/level.hpp"
#include "util/log/level_filter.hpp"

namespace velquor::log {

struct LogRecord {
    Level level;
    std::string target;
    std::string message;
};

class LogCapture {
public:
    explicit LogCapture(LevelFilter filter = LevelFilter(Level::Trace));
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogRecord> records() const;
    // True when some captured message contains the text.
    bool contains(std::string_view text) const;
    void clear();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velquor::log
