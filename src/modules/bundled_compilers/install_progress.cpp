/*
 * Builds the progress records for the front end and sends them, logging as it goes. Sending passes
 * through one helper that turns an exception into text, so a front end that cannot be reached does
 * not stop an installation. Records are JSON objects; status lines travel as a bare JSON string,
 * so a listener on the hyphen name must accept both shapes.
 */
#include "modules/bundled_compilers/install_progress.hpp"

#include <algorithm>
#include <exception>

#include "modules/bundled_compilers/log_target.hpp"
#include "shell/emit_event.hpp"
#include "util/error.hpp"
#include "util/log/log.hpp"

namespace velquor::bundled_compilers {
namespace {

// An empty result means the event was sent; a value is the description of the failure.
std::optional<std::string> send(const shell::AppHandle& app, std::string_view event, const json::Value& payload) {
    try {
        shell::emit_event_to_frontend(app, event, payload);
        return std::nullopt;
    } catch (...) {
        return describe(std::current_exception());
    }
}

}  // namespace

json::Value install_progress(std::string_view stage, std::string_view message, unsigned progress,
                             std::string_view current_compiler) {
    return json::Object{{"stage", std::string(stage)},
                        {"message", std::string(message)},
                        {"progress", static_cast<std::uint64_t>(std::min(progress, 100u))},
                        {"currentCompiler", std::string(current_compiler)}};
}

// Unlike install_progress this does not cap the number: 150 stays 150.
json::Value run_progress(std::string_view stage, std::string_view message, unsigned progress,
                         std::string_view language) {
    return json::Object{{"stage", std::string(stage)},
                        {"message", std::string(message)},
                        {"progress", static_cast<std::uint64_t>(progress)},
                        {"language", std::string(language)}};
}

void emit_install_progress(const shell::AppHandle& app, std::string_view stage, std::string_view message,
                           unsigned progress, std::string_view current_compiler) {
    // Capped before the log lines are built as well, so the log and the payload agree: 120 is
    // logged as 100% and sent as 100.
    progress = std::min(progress, 100u);
    const std::string pct = std::to_string(progress);
    log::info(kLogTarget, "[Compiler Download] {} - {}%: {}", current_compiler, pct, message);
    const json::Value payload = install_progress(stage, message, progress, current_compiler);
    // The payload is built once and each name is tried on its own, so a failure on the first does
    // not keep the second from going out.
    for (const std::string_view event : {kProgressEvent, kProgressEventHyphen}) {
        if (auto failure = send(app, event, payload))
            log::error(kLogTarget, "\u2717 Failed to emit {} event: {}", event, *failure);
        else
            log::debug(kLogTarget, "\u2713 Emitted {} event: {}% - {}", event, pct, message);
    }
}

// Unlike emit_install_progress this does not log a failed send but hands the text back; a caller
// may ignore it.
std::optional<std::string> emit_download_message(const shell::AppHandle& app, std::string text) {
    log::info(kLogTarget, "[Compiler Download] {}", text);
    return send(app, kProgressEventHyphen, json::Value(std::move(text)));
}

}  // namespace velquor::bundled_compilers
