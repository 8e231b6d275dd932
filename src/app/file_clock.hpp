#pragma once
// A clock for tests of the headless door (`--test-clock FILE`): each reading
// takes both times from the file, two decimal numbers of milliseconds,
// "<wall> <monotonic>". A test moves time by replacing the file. A file that
// cannot be read or parsed keeps the previous readings.
#include <cstdint>
#include <filesystem>
#include <mutex>

#include "util/clock.hpp"

namespace velquor::app {

class FileClock final : public Clock {
public:
    // Throws velquor::Error when the file does not hold a first reading.
    explicit FileClock(std::filesystem::path file);

    std::uint64_t wall_ms() const override;
    std::uint64_t monotonic_ms() const override;

private:
    void refresh() const;

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    mutable std::uint64_t wall_ = 0;
    mutable std::uint64_t monotonic_ = 0;
};

}  // namespace velquor::app
