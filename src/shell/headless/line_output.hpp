#pragma once
// The headless door's output: one JSON object per line on a file
// descriptor, written whole and in the order given, so lines from the main
// thread, command tasks and event senders never interleave. One writer at
// a time: lines given while a write is under way gather and go out together
// in the next write, by the writer that is busy. While the door holds the
// output (more requests are already waiting to be read) the output's own
// writer thread writes what gathers (the caller only once a full batch
// waits), so an answer leaves as soon as it is ready, never held behind a
// command that is still running on the door's thread.
//
//   {"id":1,"ok":"light"}                        an answer
//   {"id":2,"ok":"AAEC","encoding":"base64"}      raw bytes, base64-encoded
//   {"id":3,"error":"Command x not found"}        a refusal or failure
//   {"event":"ai:chunk","payload":{...}}          an event
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "ipc/call.hpp"
#include "shell/event_sink.hpp"
#include "util/json/value.hpp"

namespace velquor::shell::headless {

class LineOutput : public EventSink {
public:
    explicit LineOutput(int fd);
    // Writes what is still gathered, then ends the writer thread.
    ~LineOutput() override;
    LineOutput(const LineOutput&) = delete;
    LineOutput& operator=(const LineOutput&) = delete;

    // Throws velquor::Error when the caller's own write of the line fails.
    void emit(std::string_view event, std::string_view payload_json) override;
    // A reader that went away loses the answer; nothing else can be done.
    void answer(const json::Value& id, const ipc::Answer& answer) noexcept;

    // While held, lines go out through the writer thread (started at the
    // first hold) as soon as it can take them; release() lets callers
    // write again themselves. A failed write of gathered lines is the
    // reader's loss, as for an answer.
    void hold() noexcept;
    void release() noexcept;
    // Returns once every line given so far has been written (or failed).
    void flush() noexcept;

    static std::string answer_line(const json::Value& id, const ipc::Answer& answer);
    static void append_answer_line(std::string& out, const json::Value& id, const ipc::Answer& answer);
    static std::string event_line(std::string_view event, std::string_view payload_json);

    // At most this much waits to be written: a caller finding it full waits
    // for the writer, as a full pipe makes the writer wait for the reader.
    static constexpr std::size_t kBatchBytes = 64 * 1024;

private:
    using Lock = std::unique_lock<std::mutex>;

    // Lines above this size are written from where they lie by their
    // caller, not copied into the gathered lines.
    static constexpr std::size_t kKeptLineBytes = 4 * 1024;

    void write_line(std::string_view line);
    // The pieces of one line, written in turn after what is gathered.
    void write_pieces(std::initializer_list<std::string_view> pieces);  // throws velquor::Error
    void wait_for_room(Lock& lock);
    // After a line was gathered: left to the writer that is busy or to the
    // writer thread, or written now by the caller.
    void pass_on(Lock& lock);  // throws velquor::Error
    // As the one writer: writes what is gathered, then `own`, then what
    // gathers meanwhile, until nothing is left. Throws the first failure
    // once done.
    void drain(Lock& lock, std::initializer_list<std::string_view> own = {});  // throws velquor::Error
    void write_out(std::string_view bytes);  // throws velquor::Error
    void run_writer();
    bool writer_thread_takes() const { return held_ && writer_started_; }

    int fd_;
    std::mutex mutex_;
    std::condition_variable changed_;     // room made, a write ended
    std::condition_variable writer_due_;  // something for the writer thread
    bool held_ = false;            // guarded by mutex_
    bool writing_ = false;         // guarded by mutex_: a write is under way
    bool writer_started_ = false;  // guarded by mutex_
    bool ending_ = false;          // guarded by mutex_
    std::string gathered_;  // guarded by mutex_: given, not yet taken by a writer
    std::string taken_;     // the writer's: what it is writing
    std::thread writer_;
};

}  // namespace velquor::shell::headless
