/*
 * Runs a PHP script and strips noise from its error output. The run looks up the interpreter,
 * starts it through run_program and filters the captured error text before building the result. It
 * builds that result itself instead of using common_result, because error text that survives the
 * filter is kept even after a successful run.
 */
#include "modules/languages/php.hpp"

#include "modules/languages/interpreted.hpp"
#include "modules/languages/log_target.hpp"
#include "modules/languages/run_procedure.hpp"
#include "modules/languages/toolchain_lookup.hpp"
#include "util/log/log.hpp"
#include "util/quoted_path.hpp"

namespace velquor::languages {
namespace {

// Each entry is a case-sensitive substring; one hit at any position drops the whole line.
constexpr std::string_view kNoise[] = {
    "Failed loading Zend extension", "Failed loading", "opcache.so", "(dlopen", "(tried:", "(no such file)",
    "(code signature", "not valid for use in process", "Team IDs", "in Unknown on line 0",
};

bool noisy(std::string_view line) {
    for (std::string_view p : kNoise)
        if (line.find(p) != std::string_view::npos) return true;
    return false;
}

bool blank(std::string_view line) {
    // ASCII white space and the common Unicode spaces seen in error output.
    std::size_t i = 0;
    while (i < line.size()) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        // The range from tab to carriage return also covers line feed, vertical tab and form feed.
        if (c == ' ' || (c >= '\t' && c <= '\r')) {
            // Comparing through the view is bounded by its end, so a sequence cut off there
            // compares unequal and the line counts as not blank.
            ++i;
        } else if (line.compare(i, 2, "\xc2\xa0") == 0 || line.compare(i, 2, "\xc2\x85") == 0) {
            i += 2;
        } else if (line.compare(i, 3, "\xe3\x80\x80") == 0 ||
                   (line.compare(i, 2, "\xe2\x80") == 0 && i + 2 < line.size() &&
                    ((static_cast<unsigned char>(line[i + 2]) >= 0x80 && static_cast<unsigned char>(line[i + 2]) <= 0x8a) ||
                     line[i + 2] == '\xa8' || line[i + 2] == '\xa9' || line[i + 2] == '\xaf')) ||
                   line.compare(i, 3, "\xe2\x81\x9f") == 0 || line.compare(i, 3, "\xe1\x9a\x80") == 0) {
            // Three-byte spaces: for example E2 80 8A (U+200A) is skipped, while E2 80 8B (U+200B,
            // zero width) lies just past the range and makes the line count as text.
            i += 3;
        } else {
            return false;
        }
    }
    // An empty line gets here without entering the loop, so it is blank too.
    return true;
}

}  // namespace

// For example, "Failed loading x\n\nWarning: a\r\nb\n" gives "Warning: a\nb".
std::string filter_php_stderr(std::string_view text) {
    std::string out;
    bool first = true;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        // A carriage return is removed only when a line feed followed it; one at the very end of
        // the text stays.
        if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (noisy(line) || blank(line)) continue;
        // The separator goes before every kept line but the first, so dropped lines leave no gaps
        // and nothing trails.
        if (!first) out += '\n';
        out += line;
        first = false;
    }
    return out;
}

namespace detail {

runtime::Task<ExecutionResult> PhpRunner::run(const std::filesystem::path& path, std::optional<std::string> input) {
    log::info(kPhpLogTarget, "[PhpLanguage::run] START - Running PHP script");
    log::debug(kPhpLogTarget, "[PhpLanguage::run] Script: {}", quoted_path(path));
    // Taken before the lookup, so the reported time includes finding and starting the interpreter.
    const auto start = Clock::now();
    const std::filesystem::path php = require_tool(app_, Language::PHP, "PHP not found");
    log::info(kPhpLogTarget, "[PhpLanguage::run] PHP path: {}", quoted_path(php));
    // No configuration file at all, not even one beside the interpreter.
    platform::Command command{.program = php.string(), .args = {"-n", path.string()}};
    log::debug(kPhpLogTarget, "[PhpLanguage::run] Command: php -n {}", quoted_path(path));
    log::debug(kPhpLogTarget, "[PhpLanguage::run] Waiting for process to complete");
    auto running = run_program(std::move(command), std::move(input), start, limits_);
    ProgramOutcome outcome = co_await std::move(running);
    std::string filtered = filter_php_stderr(outcome.err);
    log::debug(kPhpLogTarget, "[PhpLanguage::run] Execution time: {}ms", outcome.elapsed_ms);
    log::debug(kPhpLogTarget, "[PhpLanguage::run] Exit status: ExitStatus(ExitStatus({}))", outcome.exit_code);
    ExecutionResult result;
    result.stdout_text = std::move(outcome.out);
    result.execution_time_ms = outcome.elapsed_ms;
    result.timed_out = outcome.timed_out;
    result.success = outcome.exit_code == 0 && !outcome.timed_out;
    if (result.success) {
        log::info(kPhpLogTarget, "[PhpLanguage::run] END - Execution successful");
        // Left unset when the filter removed everything, so a successful run with mere noise
        // reports no error output.
        if (!filtered.empty()) result.stderr_text = std::move(filtered);
    } else {
        log::warn(kPhpLogTarget, "[PhpLanguage::run] END - Execution failed");
        if (!filtered.empty()) log::error(kPhpLogTarget, "[PhpLanguage::run] Error: {}", filtered);
        if (outcome.timed_out) {
            // The filter never leaves a line feed at the end, so one is added whenever there is
            // text before the time-limit line.
            if (!filtered.empty()) filtered += '\n';
            filtered += time_limit_text(limits_);
        }
        result.stderr_text = std::move(filtered);
    }
    co_return result;
}

}  // namespace detail
}  // namespace velquor::languages
