#include "modules/pty_terminal/terminal_output.hpp"

#include <algorithm>

#include "platform/pipe_async_reader.hpp"
#include "shell/paced_pipe.hpp"
#include "util/error.hpp"
#include "util/json/value.hpp"
#include "util/json/writer.hpp"
#include "util/log/log.hpp"
#include "util/utf8.hpp"

namespace velquor::pty_terminal::detail {
namespace {

constexpr std::string_view kBanners[] = {"Terminal Ready", "Windows Terminal Ready", "PowerShell Terminal Ready",
                                         "Microsoft Windows", "(c) Microsoft Corporation"};

// Unicode white space beyond ASCII, as UTF-8.
constexpr std::string_view kWideSpaces[] = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
    "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};

bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::size_t space_at_front(std::string_view s) {
    if (s.empty()) return 0;
    if (ascii_space(s.front())) return 1;
    for (std::string_view w : kWideSpaces)
        if (s.starts_with(w)) return w.size();
    return 0;
}

std::size_t space_at_back(std::string_view s) {
    if (s.empty()) return 0;
    if (ascii_space(s.back())) return 1;
    for (std::string_view w : kWideSpaces)
        if (s.ends_with(w)) return w.size();
    return 0;
}

std::string_view trimmed(std::string_view s) {
    while (std::size_t n = space_at_front(s)) s.remove_prefix(n);
    while (std::size_t n = space_at_back(s)) s.remove_suffix(n);
    return s;
}

constexpr char kEsc = '\x1b';

// Where the sequence that starts with ESC at `at` ends, or npos while it
// has not ended.
std::size_t escape_end(std::string_view t, std::size_t at) {
    std::size_t i = at + 1;
    if (i >= t.size()) return std::string_view::npos;
    const char kind = t[i++];
    auto in = [](char c, int lo, int hi) { return static_cast<unsigned char>(c) >= lo && static_cast<unsigned char>(c) <= hi; };
    if (kind == '[') {
        // Parameters and intermediates, then one final byte.
        while (i < t.size() && in(t[i], 0x20, 0x3f)) ++i;
        return i < t.size() ? i + 1 : std::string_view::npos;
    }
    if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
        // A string, ended by BEL or by ST (ESC \).
        for (; i < t.size(); ++i) {
            if (t[i] == '\a') return i + 1;
            if (t[i] == kEsc) return i + 1 < t.size() ? i + 2 : std::string_view::npos;
        }
        return std::string_view::npos;
    }
    // ESC, its intermediates, then one final byte.
    if (!in(kind, 0x20, 0x2f)) return i;
    while (i < t.size() && in(t[i], 0x20, 0x2f)) ++i;
    return i < t.size() ? i + 1 : std::string_view::npos;
}

}  // namespace

std::size_t unfinished_escape(std::string_view text) noexcept {
    // A string sequence holds no ESC but its end, so the last ESC is where
    // an unfinished sequence would start.
    std::size_t at = text.rfind(kEsc);
    if (at == std::string_view::npos || escape_end(text, at) != std::string_view::npos) return 0;
    // An ESC at the very end may be the first half of the ST that ends a
    // string begun before it.
    if (at + 1 == text.size() && at > 0) {
        const std::size_t before = text.rfind(kEsc, at - 1);
        if (before != std::string_view::npos && escape_end(text, before) == std::string_view::npos) at = before;
    }
    return text.size() - at <= kLongestHeldEscape ? text.size() - at : 0;
}

bool should_send(std::string_view line) {
    const std::string_view t = trimmed(line);
    if (t.empty()) return false;
    for (std::string_view banner : kBanners)
        if (t.find(banner) != std::string_view::npos) return false;
    return true;
}

std::string closing_notice(const platform::ExitStatus& status) {
    const std::string text = status.text();
    std::string reason;
    if (text.find("3221225794") != std::string::npos || text.find("0xC0000022") != std::string::npos) {
        log::error(kLogTarget, "[PtyManager] ACCESS DENIED (0xC0000022) - PowerShell execution policy or permissions issue");
        reason = "\u26D4 Access Denied (0xC0000022): Shell failed to start. Check permissions or try cmd.exe";
    } else if (status.code() == 0) {
        reason = "Process exited normally";
    } else {
        log::warn(kLogTarget, "[PtyManager] Process exited with non-zero status: {}", text);
        reason = "Process exited with error";
    }
    return "\r\n\U0001F4A5 Terminal session closed: " + reason + "\r\n";
}

void emit_terminal(shell::EventSink& sink, const std::string& session_id, const std::string& data,
                   std::string_view type, const std::shared_ptr<shell::EventFlow>& flow) {
    json::Object payload{{"session_id", session_id}, {"data", data}, {"output_type", std::string(type)}};
    const std::string text = json::write(json::Value(std::move(payload)));
    if (flow) sink.emit_paced("terminal-output", text, flow);
    else sink.emit("terminal-output", text);
}

runtime::Task<void> pump_terminal_output(std::shared_ptr<shell::EventSink> sink, std::string session_id,
                                         platform::PipeReader reader, std::shared_ptr<platform::Child> shell,
                                         std::shared_ptr<shell::EventFlow> flow) {
    auto send = [&](const std::string& data, std::string_view type) {
        try {
            emit_terminal(*sink, session_id, data, type, flow);
        } catch (...) {
            // A lost screen line is not worth more than the next one.
        }
    };
    // A line an event while the page keeps up (nothing of its producers on
    // its way to it, its last event run quickly); otherwise the lines of a
    // read gather here and go out together in the read's turn: a page slow
    // over every event would take as long over each line. What is left once the session is closed
    // goes together too.
    std::string waiting;
    auto send_waiting = [&] {
        if (!waiting.empty()) send(waiting, "Stdout");
        waiting.clear();
    };
    bool first = true;
    // Screen output is text: bytes that are not UTF-8 show as U+FFFD.
    auto handle = [&](std::string_view bytes) {
        const std::string line = utf8_lossy(bytes);
        if (should_send(line)) {
            if (!waiting.empty() || flow->closed() || flow->page_busy() || !flow->try_take_turn()) {
                waiting += line;
            } else {
                send(line, "Stdout");
            }
        }
        if (first) {
            send_waiting();
            send(std::string(kReadyNotice), "Success");
        }
        first = false;
    };

    const auto executor = co_await asio::this_coro::executor;
    platform::AsyncPipeReader out(executor, std::move(reader));
    shell::PacedPipe paced(*flow, out);
    std::string line;
    for (;;) {
        shell::PacedPipe::Read got;
        std::string failure;
        try {
            // The lines of the last read go before the next read, in a turn
            // of their own when the one they came in was used by a line.
            if (!waiting.empty()) {
                if (!flow->try_take_turn()) co_await flow->take_turn();
                send_waiting();
            }
            // What the job wrote while the page was busy comes in one read.
            got = co_await paced.read_now(line);
            if (!got.ended && got.bytes == 0) got = co_await paced.read_when_written(line);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        if (!failure.empty()) {
            send_waiting();
            log::error(kLogTarget, "[PtyManager] PTY read error for session {}: {}", session_id, failure);
            break;
        }
        std::size_t start = 0;
        for (std::size_t end; (end = line.find('\n', start)) != std::string::npos; start = end + 1)
            handle(std::string_view(line).substr(start, end + 1 - start));
        line.erase(0, start);
        if (line.size() >= kMaxLine) {
            // A line with no end in sight goes out in pieces, whole characters
            // and whole escape sequences each.
            const std::size_t keep = std::max(utf8_incomplete_tail(line), unfinished_escape(line));
            handle(std::string_view(line).substr(0, line.size() - keep));
            line.erase(0, line.size() - keep);
        }
        if (got.ended) {
            if (!line.empty()) handle(line);
            send_waiting();
            log::info(kLogTarget, "[PtyManager] EOF reached for session: {}", session_id);
            break;
        }
    }

    flow->pass_turn();
    std::optional<platform::ExitStatus> status;
    try {
        status = co_await shell->wait(executor);
    } catch (const std::exception& e) {
        log::error(kLogTarget, "[PtyManager] Error waiting for child: {}", e.what());
        co_return;
    }
    log::info(kLogTarget, "[PtyManager] Child process exited with status: {}", status->text());
    send(closing_notice(*status), "Error");
}

}  // namespace velquor::pty_terminal::detail
