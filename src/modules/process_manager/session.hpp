#pragma once
// Internal: what the manager and each program's three tasks share.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "modules/process_manager/output_order.hpp"
#include "modules/process_manager/run_files.hpp"
#include "platform/pipe.hpp"
#include "platform/pipe_async_writer.hpp"
#include "platform/process.hpp"
#include "runtime/notify.hpp"
#include "runtime/task.hpp"
#include "shell/event_flow.hpp"
#include "shell/event_sink.hpp"

namespace velquor::process_manager::detail {

inline constexpr std::string_view kLogTarget = "app_lib::modules::process_manager";
inline constexpr std::string_view kEvent = "process-output";

// Counts the output pumps still reading; the exit monitor waits on it.
struct PumpsLeft {
    std::atomic<int> count{2};
    // Events the pumps have sent so far: output still moving.
    std::atomic<std::uint64_t> sends{0};
    runtime::Notify changed;

    void one_done() {
        count.fetch_sub(1);
        changed.notify_all();
    }
};

struct ProcessSession {
    platform::Child child;
    // Empty while a write is under way, and for good after one failed.
    std::optional<platform::AsyncPipeWriter> stdin_pipe;
    std::shared_ptr<PumpsLeft> pumps = std::make_shared<PumpsLeft>();
    // Each pump's output on its way to the page, in turns with the page's
    // other producers; closed at the app's exit, so no pump waits for a page
    // that will not take it.
    std::shared_ptr<shell::EventFlow> flow;      // standard output
    std::shared_ptr<shell::EventFlow> err_flow;  // standard error
    // The error output goes no further ahead of the standard output.
    std::shared_ptr<OutputOrder> order = std::make_shared<OutputOrder>();
    // Removed once the program has ended: by the exit monitor before it tells
    // of the end, by terminate before it answers.
    RunFiles files;
};

// Never held across a wait.
struct SessionMap {
    mutable std::mutex mutex;
    std::map<std::string, std::shared_ptr<ProcessSession>> sessions;
};

// One "process-output" event; throws what the door throws. With a flow, it
// is counted there until the page has taken it.
void emit_output(shell::EventSink& sink, const std::string& session_id, std::string_view type,
                 const std::string& data, const std::shared_ptr<shell::EventFlow>& flow = nullptr);

enum class Stream { Out, Err };
runtime::Task<void> pump_output(std::shared_ptr<shell::EventSink> sink, std::string session_id,
                                platform::PipeReader pipe, Stream stream, std::shared_ptr<PumpsLeft> pumps,
                                std::shared_ptr<shell::EventFlow> flow, std::shared_ptr<OutputOrder> order);

runtime::Task<void> monitor_exit(std::shared_ptr<shell::EventSink> sink, std::string session_id,
                                 std::shared_ptr<SessionMap> map, std::shared_ptr<ProcessSession> session);

}  // namespace velquor::process_manager::detail
