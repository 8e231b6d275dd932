#include "shell/headless/line_output.hpp"

#include <unistd.h>

#include <cerrno>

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

// A large JSON body goes out from where it lies, between its head and its
// end: joining them first would copy it whole once more. Held, it is
// gathered while the batch has room; otherwise the lines gathered before it
// go out first, so the order holds.
void LineOutput::write_large_answer(const json::Value& id, const ipc::Answer& answer) {
    std::string head;
    append_answer_head(head, id, answer);
    std::lock_guard lock(mutex_);
    if (held_ && gathered_.size() + head.size() + answer.body.size() + kLineEnd.size() < kBatchBytes) {
        gathered_ += head;
        gathered_ += answer.body;
        gathered_ += kLineEnd;
        return;
    }
    if (!gathered_.empty()) {
        std::string batch = std::move(gathered_);
        gathered_.clear();
        write_locked(batch);
    }
    write_locked(head);
    write_locked(answer.body);
    write_locked(kLineEnd);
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

// A short answer is written straight into the gathered lines or into line_,
// which keeps its room for the next one: no buffer of its own per answer.
void LineOutput::answer(const json::Value& id, const ipc::Answer& answer) noexcept {
    try {
        if (answer.body.size() > kKeptLineBytes) {
            if (answer.kind == ipc::Answer::Kind::Bytes) write_line(answer_line(id, answer));
            else write_large_answer(id, answer);
            return;
        }
        std::lock_guard lock(mutex_);
        std::string& out = held_ ? gathered_ : line_;
        const std::size_t at = out.size();
        try {
            append_answer_line(out, id, answer);
        } catch (...) {
            out.resize(at);
            throw;
        }
        if (held_) {
            write_gathered_if_full();
            return;
        }
        struct Done {  // line_ is emptied however the write ends
            std::string& line;
            ~Done() {
                if (line.capacity() > 2 * kKeptLineBytes) std::string().swap(line);
                else line.clear();
            }
        } done{line_};
        write_locked(line_);
    } catch (...) {
    }
}

void LineOutput::hold() noexcept {
    std::lock_guard lock(mutex_);
    held_ = true;
}

void LineOutput::release() noexcept {
    std::lock_guard lock(mutex_);
    held_ = false;
    if (gathered_.empty()) return;
    try {
        write_locked(gathered_);
    } catch (...) {
    }
    gathered_.clear();
}

void LineOutput::write_line(const std::string& line) {
    std::lock_guard lock(mutex_);
    if (!held_) {
        write_locked(line);
        return;
    }
    gathered_ += line;
    write_gathered_if_full();
}

void LineOutput::write_gathered_if_full() {
    if (gathered_.size() < kBatchBytes) return;
    std::string batch = std::move(gathered_);
    gathered_.clear();
    write_locked(batch);
}

void LineOutput::write_locked(std::string_view bytes) {
    if (const int err = write_all(fd_, bytes); err != 0)
        throw Error("the headless door could not write its output", write_failure_cause(err));
}

}  // namespace velquor::shell::headless
