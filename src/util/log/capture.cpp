/*
 * Keeps log lines in memory by hanging a sink on the registry's hub and swapping the process-wide
 * filter for as long as the capture lives. Each read works on a copy taken under the sink's mutex,
 * so other threads can go on logging while the caller looks through it.
 */
#include "util/log/capture.hpp"

#include <spdlog/sinks/base_sink.h>

#include <mutex>

#include "util/log/install.hpp"
#include "util/log/registry.hpp"

namespace velquor::log {
namespace {

class RecordSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<LogRecord> snapshot() {
        std::lock_guard lock(mutex_);
        return records_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        records_.clear();
    }

protected:
    // base_sink already holds mutex_ when it calls this, so it must not be locked again. Name and
    // payload are views into the message, hence the copies.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        records_.push_back({detail::from_spdlog(msg.level), std::string(msg.logger_name.data(), msg.logger_name.size()),
                            std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}

private:
    std::vector<LogRecord> records_;
};

}  // namespace

struct LogCapture::Impl {
    std::shared_ptr<RecordSink> sink = std::make_shared<RecordSink>();
    LevelFilter previous;
};

// The filter is shared, so overlapping captures must end in reverse order; otherwise the last to
// end puts back the other's filter.
LogCapture::LogCapture(LevelFilter filter) : impl_(std::make_unique<Impl>()) {
    impl_->previous = current_filter();
    detail::Registry::instance().add_sink(impl_->sink);
    set_filter(std::move(filter));
}

LogCapture::~LogCapture() {
    detail::Registry::instance().remove_sink(impl_->sink);
    set_filter(std::move(impl_->previous));
}

std::vector<LogRecord> LogCapture::records() const { return impl_->sink->snapshot(); }

bool LogCapture::contains(std::string_view text) const {
    for (const auto& r : records()) {
        if (r.message.find(text) != std::string::npos) return true;
    }
    return false;
}

void LogCapture::clear() { impl_->sink->clear(); }

}  // namespace velquor::log
