/*
 * Gathers raw bytes and cuts them into sendable text without splitting a character.
 */
#include "modules/process_manager/output_buffer.hpp"

#include "util/utf8.hpp"

namespace velquor::process_manager::detail {

std::optional<std::string> OutputBuffer::add(std::string_view bytes) {
    pending_.append(bytes);
    unsent_ = true;
    if (bytes.find('\n') != std::string_view::npos || pending_.size() > kFlushAbove) return take(false);
    return std::nullopt;
}

std::optional<std::string> OutputBuffer::take(bool all) {
    // Cleared even when a partial character stays behind, so those bytes alone do not count as
    // unsent: after 61 C3, 61 goes out and C3 waits.
    unsent_ = false;
    const std::size_t keep = all ? 0 : utf8_incomplete_tail(pending_);
    const std::size_t send = pending_.size() - keep;
    if (send == 0) return std::nullopt;
    std::string text = utf8_lossy(std::string_view(pending_).substr(0, send));
    pending_.erase(0, send);
    return text;
}

}  // namespace velquor::process_manager::detail
