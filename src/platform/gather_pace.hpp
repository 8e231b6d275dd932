#pragma once
// How long the output of a program that writes a lot is left to gather in
// its pipe between two rounds of reads. Reading each write as it comes costs
// a wake-up per write; pausing between rounds lets one wake-up take many of
// them. The pause stays short enough that the pipe does not fill (the
// program would then wait for us): halved after a round that found the pipe
// three quarters full, doubled after one that found it less than a quarter
// full, between 50 us and 1 ms.
//
//   GatherPace pace(pipe_size);
//   timer.expires_after(pace.after_round(bytes_read_this_round));
#include <algorithm>
#include <chrono>
#include <cstddef>

namespace velquor::platform {

class GatherPace {
public:
    explicit GatherPace(std::size_t pipe_size) noexcept : pipe_size_(pipe_size) {}

    std::chrono::microseconds after_round(std::size_t bytes) noexcept {
        if (bytes >= pipe_size_ / 4 * 3) {
            pause_ = std::max(pause_ / 2, kShortest);
        } else if (bytes < pipe_size_ / 4) {
            pause_ = std::min(pause_ * 2, kLongest);
        }
        return pause_;
    }

private:
    static constexpr std::chrono::microseconds kShortest{50};
    static constexpr std::chrono::microseconds kLongest{1000};
    std::size_t pipe_size_;
    std::chrono::microseconds pause_{250};
};

}  // namespace velquor::platform
