#pragma once
// A line of synchronous commands that may wait on another process (a lock
// another instance of the app holds on the shared data folder): they run
// one at a time, in the order they were called, on the blocking pool
// instead of the door's thread, so the door goes on reading and answering
// every other command while one of them waits. Commands that share a file
// share a lane, so a read still sees every change called before it.
//
//   auto store = std::make_shared<CommandLane>(d.app().runtime());
//   d.add("store_data", body, store);       // answered from the lane
//
// A job is a plain function that never throws (the dispatcher turns the
// body's failure into its answer). Jobs still queued when the runtime shuts
// down are dropped.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace velquor::runtime {
class Runtime;
}

namespace velquor::shell {

class CommandLane {
public:
    explicit CommandLane(runtime::Runtime& rt);

    void post(std::function<void()> job);

private:
    struct Line {
        std::mutex mutex;
        std::deque<std::function<void()>> jobs;
        bool draining = false;  // a drain runs or is on its way
    };
    static void drain(Line& line);

    runtime::Runtime& rt_;
    std::shared_ptr<Line> line_ = std::make_shared<Line>();
};

}  // namespace velquor::shell
