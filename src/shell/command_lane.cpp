#include "shell/command_lane.hpp"

#include "runtime/runtime.hpp"

namespace velquor::shell {

CommandLane::CommandLane(runtime::Runtime& rt) : rt_(rt) {}

void CommandLane::post(std::function<void()> job) {
    {
        std::lock_guard lock(line_->mutex);
        line_->jobs.push_back(std::move(job));
        if (line_->draining) return;
        line_->draining = true;
    }
    // One drain at a time keeps the order; it holds one thread of the
    // blocking pool however many jobs wait behind a held lock.
    rt_.spawn([&rt = rt_, line = line_]() -> runtime::Task<> {
        auto job = [line] { drain(*line); };
        try {
            co_await rt.spawn_blocking(std::move(job));
        } catch (...) {
            // No thread for it: the next call tries again.
            std::lock_guard lock(line->mutex);
            line->draining = false;
            throw;
        }
    });
}

void CommandLane::drain(Line& line) {
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(line.mutex);
            if (line.jobs.empty()) {
                line.draining = false;
                return;
            }
            job = std::move(line.jobs.front());
            line.jobs.pop_front();
        }
        job();
    }
}

}  // namespace velquor::shell
