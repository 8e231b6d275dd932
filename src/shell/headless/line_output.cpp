#include "shell/headless/line_output.hpp"

#include <exception>

#include "util/base64.hpp"
#include "util/error.hpp"
#include "util/fd_io.hpp"
#include "util/json/writer.hpp"
#include "util/os_error.hpp"

namespace velquor::shell::headless {

using namespace std::string_view_literals;

LineOutput::LineOutput(int fd) : fd_(fd) {}

std::string LineOutput::answer_line(const json::Value& id, const ipc::Answer& answer) {
    std::string line;
    append_answer_line(line, id, answer);
    return line;
}

namespace {

// `{"id":…,"ok":` or `{"id":…,"error":`: what comes before a JSON body.
void append_answer_head(std::string& line, const json::Value& id, const ipc::Answer& answer) {
    line += "{\"id\":"sv;
    json::write(line, id);
    line += answer.kind == ipc::Answer::Kind::Error ? ",\"error\":"sv : ",\"ok\":"sv;
}

constexpr std::string_view kLineEnd = "}\n"sv;

}  // namespace

void LineOutput::append_answer_line(std::string& line, const json::Value& id, const ipc::Answer& answer) {
    // Room for the usual line at once: a short id, the keys and the body
    // (raw bytes grow by a third as base64).
    line.reserve(line.size() + 40 +
                 (answer.kind == ipc::Answer::Kind::Bytes ? answer.body.size() / 3 * 4 + 4 : answer.body.size()));
    append_answer_head(line, id, answer);
    if (answer.kind == ipc::Answer::Kind::Bytes) {
        json::append_string(line, base64_encode(std::string_view(answer.body)));
        line += ",\"encoding\":\"base64\""sv;
    } else {
        line += answer.body;
    }
    line += kLineEnd;
}

std::string LineOutput::event_line(std::string_view event, std::string_view payload_json) {
    std::string line;
    line.reserve(24 + event.size() + payload_json.size());
    line = "{\"event\":";
    json::append_string(line, event);
    line += ",\"payload\":";
    line += payload_json;
    line += "}\n"sv;
    return line;
}

void LineOutput::emit(std::string_view event, std::string_view payload_json) {
    write_line(event_line(event, payload_json));
}

// A short answer is written straight into the gathered lines, which keep
// their room for the next ones: no buffer of its own per answer. A large
// JSON body goes out from where it lies, between its head and its end:
// joining them first would copy it whole once more.
void LineOutput::answer(const json::Value& id, const ipc::Answer& answer) noexcept {
    try {
        if (answer.body.size() > kKeptLineBytes) {
            if (answer.kind == ipc::Answer::Kind::Bytes) {
                write_line(answer_line(id, answer));
            } else {
                std::string head;
                append_answer_head(head, id, answer);
                write_pieces({head, answer.body, kLineEnd});
            }
            return;
        }
        Lock lock(mutex_);
        wait_for_room(lock);
        const std::size_t at = gathered_.size();
        try {
            append_answer_line(gathered_, id, answer);
        } catch (...) {
            gathered_.resize(at);
            throw;
        }
        pass_on(lock);
    } catch (...) {
    }
}

void LineOutput::write_line(std::string_view line) {
    if (line.size() > kKeptLineBytes) {
        write_pieces({line});
        return;
    }
    Lock lock(mutex_);
    wait_for_room(lock);
    gathered_ += line;
    pass_on(lock);
}

void LineOutput::write_pieces(std::initializer_list<std::string_view> pieces) {
    std::size_t size = 0;
    for (std::string_view piece : pieces) size += piece.size();
    Lock lock(mutex_);
    if (writer_thread_takes() && gathered_.size() + size < kBatchBytes) {
        for (std::string_view piece : pieces) gathered_ += piece;
        pass_on(lock);
        return;
    }
    // Lines given before this one are written first, by the writer that is
    // busy with them or below.
    changed_.wait(lock, [&] { return !writing_; });
    drain(lock, pieces);
}

void LineOutput::wait_for_room(Lock& lock) {
    changed_.wait(lock, [&] { return gathered_.size() < kBatchBytes || !writing_; });
}

void LineOutput::pass_on(Lock& lock) {
    if (writing_) return;
    if (writer_thread_takes() && gathered_.size() < kBatchBytes) {
        writer_due_.notify_one();
        return;
    }
    drain(lock);
}

void LineOutput::drain(Lock& lock, std::initializer_list<std::string_view> own) {
    writing_ = true;
    std::exception_ptr failed;
    bool own_left = own.size() != 0;
    while (!gathered_.empty() || own_left) {
        taken_.swap(gathered_);
        changed_.notify_all();
        lock.unlock();
        try {
            if (!taken_.empty()) write_out(taken_);
            if (own_left)
                for (std::string_view piece : own) write_out(piece);
        } catch (...) {
            if (!failed) failed = std::current_exception();
        }
        own_left = false;
        // A batch grown past its usual size gives its room back.
        if (taken_.capacity() > 2 * kBatchBytes) std::string().swap(taken_);
        else taken_.clear();
        lock.lock();
    }
    writing_ = false;
    changed_.notify_all();
    if (failed) std::rethrow_exception(failed);
}

void LineOutput::hold() noexcept {
    std::lock_guard lock(mutex_);
    held_ = true;
    if (writer_started_) return;
    try {
        writer_ = std::thread([this] { run_writer(); });
        writer_started_ = true;
    } catch (...) {
        // Without the thread callers write as when nothing is held.
    }
}

void LineOutput::release() noexcept {
    Lock lock(mutex_);
    held_ = false;
    if (writing_ || gathered_.empty()) return;
    try {
        drain(lock);
    } catch (...) {
    }
}

void LineOutput::flush() noexcept {
    Lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return !writing_; });
        if (gathered_.empty()) return;
        try {
            drain(lock);
        } catch (...) {
        }
    }
}

void LineOutput::run_writer() {
    Lock lock(mutex_);
    for (;;) {
        writer_due_.wait(lock, [&] { return ending_ || (!gathered_.empty() && !writing_); });
        if (!gathered_.empty() && !writing_) {
            try {
                drain(lock);
            } catch (...) {
            }
            continue;
        }
        return;
    }
}

LineOutput::~LineOutput() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    writer_due_.notify_all();
    if (writer_.joinable()) writer_.join();
}

void LineOutput::write_out(std::string_view bytes) {
    if (const int err = write_all(fd_, bytes); err != 0)
        throw Error("the headless door could not write its output", write_failure_cause(err));
}

}  // namespace velquor::shell::headless
