/*
 * Passes one line of input to a running session through the process manager, with log records
 * before and after the write.
 */
#include "modules/code_run/process_input.hpp"

#include "modules/code_run/log_target.hpp"
#include "util/json/value.hpp"
#include "util/json/writer.hpp"
#include "util/log/log.hpp"

namespace velquor::code_run {
namespace {

const std::string kInputRule = "[send_process_input] " + std::string(44, '=');

// The input as a JSON string, so that a line feed shows as \n.
std::string as_json_text(const std::string& text) { return json::write(json::Value(text)); }

}  // namespace

runtime::Task<void> send_process_input(std::shared_ptr<process_manager::ProcessManager> manager,
                                       std::string session_id, std::string input) {
    // The line feed is added whatever the input holds: "Ada" becomes "Ada\n", and empty input
    // becomes a bare "\n".
    std::string line = input + "\n";
    log::info(kLogTarget, kInputRule);
    log::info(kLogTarget, "[send_process_input] START - Sending input to process");
    log::info(kLogTarget, "[send_process_input] Session: {}", session_id);
    // Tested first so that the JSON copies aren't built when info records are off.
    if (log::enabled(log::Level::Info, kLogTarget)) {
        log::info(kLogTarget, "[send_process_input] Raw input: {}", as_json_text(input));
        log::info(kLogTarget, "[send_process_input] Input with newline: {}", as_json_text(line));
    }
    log::info(kLogTarget, "[send_process_input] Calling write_to_process...");
    // session_id and line are moved from here, so records that show them have to come earlier.
    auto writing = manager->write_to_process(std::move(session_id), std::move(line));
    // If the write throws, the exception goes to the caller and the records below are skipped.
    co_await std::move(writing);
    log::info(kLogTarget, "[send_process_input] write_to_process returned successfully");
    log::info(kLogTarget, "[send_process_input] END - Input sent successfully");
    log::info(kLogTarget, kInputRule);
}

}  // namespace velquor::code_run
