#pragma once
// The headless door's output: one JSON object per line on a file
// descriptor, written whole under a lock so lines from the main thread,
// command tasks and event senders never interleave. While the door holds
// the output (more requests are already waiting to be read), lines are
// gathered in the order they come and go out together with one write at
// release(); otherwise each line goes out at once, so a lone answer is
// never delayed.
//
//   {"id":1,"ok":"light"}                        an answer
//   {"id":2,"ok":"AAEC","encoding":"base64"}      raw bytes, base64-encoded
//   {"id":3,"error":"Command x not found"}        a refusal or failure
//   {"event":"ai:chunk","payload":{...}}          an event
#include <mutex>
#include <string>
#include <string_view>

#include "ipc/call.hpp"
#include "shell/event_sink.hpp"
#include "util/json/value.hpp"

namespace velquor::shell::headless {

class LineOutput : public EventSink {
public:
    explicit LineOutput(int fd);

    // Throws velquor::Error when the line cannot be written.
    void emit(std::string_view event, std::string_view payload_json) override;
    // A reader that went away loses the answer; nothing else can be done.
    void answer(const json::Value& id, const ipc::Answer& answer) noexcept;

    // Gathers lines until release(), which writes them with one call (as
    // does every kBatchBytes gathered). A failed write of gathered lines is
    // the reader's loss, as for an answer.
    void hold() noexcept;
    void release() noexcept;

    static std::string answer_line(const json::Value& id, const ipc::Answer& answer);
    static void append_answer_line(std::string& out, const json::Value& id, const ipc::Answer& answer);
    static std::string event_line(std::string_view event, std::string_view payload_json);

    static constexpr std::size_t kBatchBytes = 64 * 1024;

private:
    void write_line(const std::string& line);
    void write_large_answer(const json::Value& id, const ipc::Answer& answer);  // throws velquor::Error
    void write_locked(std::string_view bytes);  // throws velquor::Error
    void write_gathered_if_full();               // under mutex_; throws velquor::Error

    // Lines above this size get a buffer of their own rather than keeping
    // line_ that large.
    static constexpr std::size_t kKeptLineBytes = 4 * 1024;

    int fd_;
    std::mutex mutex_;
    bool held_ = false;    // guarded by mutex_
    std::string gathered_;  // guarded by mutex_
    std::string line_;      // guarded by mutex_: an answer being written, kept for the next
};

}  // namespace velquor::shell::headless
