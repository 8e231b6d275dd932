// The two output pumps of an interactive program.
#include <array>
#include <chrono>

#include "modules/process_manager/output_buffer.hpp"
#include "modules/process_manager/session.hpp"
#include "platform/pipe_async_reader.hpp"
#include "util/error.hpp"
#include "util/json/value.hpp"
#include "util/json/writer.hpp"
#include "util/log/log.hpp"

namespace velquor::process_manager::detail {
namespace {

constexpr std::chrono::milliseconds kQuiet{10};
constexpr std::size_t kReadSize = 8192;

// Marks the pump done however it ends, even when its task is destroyed.
struct DoneOnExit {
    std::shared_ptr<PumpsLeft> pumps;
    ~DoneOnExit() { pumps->one_done(); }
};

std::string error_text(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const Error& err) {
        return err.context();
    } catch (const std::exception& err) {
        return err.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace

void emit_output(shell::EventSink& sink, const std::string& session_id, std::string_view type,
                 const std::string& data) {
    json::Object payload{{"session_id", session_id}, {"output_type", std::string(type)}, {"data", data}};
    sink.emit(kEvent, json::write(json::Value(std::move(payload))));
}

runtime::Task<void> pump_output(std::shared_ptr<shell::EventSink> sink, std::string session_id,
                                platform::PipeReader pipe, Stream stream, std::shared_ptr<PumpsLeft> pumps) {
    DoneOnExit done{std::move(pumps)};
    const bool out = stream == Stream::out;
    const std::string_view type = out ? "stdout" : "stderr";
    if (out) log::info(kTarget, "[ProcessManager] stdout monitor started for session: " + session_id);

    // After a read only the standard-output pump logs how the send went.
    auto send = [&](const std::string& text, bool after_read) {
        if (out && after_read) log::info(kTarget, "[ProcessManager] stdout emitting {} bytes", text.size());
        try {
            emit_output(*sink, session_id, type, text);
            if (out && after_read) log::debug(kTarget, "[ProcessManager] Event emitted successfully");
        } catch (...) {
            if (out && after_read)
                log::error(kTarget, "[ProcessManager] Failed to emit event: " + error_text(std::current_exception()));
        }
    };

    platform::AsyncPipeReader reader(co_await asio::this_coro::executor, std::move(pipe));
    OutputBuffer buffer;
    std::array<char, kReadSize> chunk;
    for (;;) {
        std::optional<std::size_t> n;
        std::exception_ptr failure;
        try {
            // Nothing waiting to be sent: no timer, so an idle program
            // costs nothing.
            if (buffer.has_unsent()) {
                n = co_await reader.read_for(chunk, kQuiet);
            } else {
                n = co_await reader.read_some(chunk);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            log::error(kTarget, std::string("[ProcessManager] Error reading ") + (out ? "stdout: " : "stderr: ") +
                                    error_text(failure));
            break;
        }
        if (!n) {
            if (auto text = buffer.on_quiet()) {
                if (out) log::info(kTarget, "[ProcessManager] stdout flushing {} bytes on timeout", text->size());
                send(*text, false);
            }
            continue;
        }
        if (*n == 0) {
            if (auto text = buffer.finish()) send(*text, false);
            if (out) log::info(kTarget, "[ProcessManager] stdout EOF reached");
            break;
        }
        if (auto text = buffer.add(std::string_view(chunk.data(), *n))) send(*text, true);
    }
    if (out) log::info(kTarget, "[ProcessManager] stdout monitor ended for session: " + session_id);
}

}  // namespace velquor::process_manager::detail
