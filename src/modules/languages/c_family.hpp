#pragma once
// Internal: the C and C++ runners are one family that differs in a few points.
#include <span>
#include <string_view>
#include <vector>

#include "modules/languages/runner.hpp"

namespace velquor::languages::detail {

struct CFamily {
    Language language;
    std::string_view fix;              // the setbuf line, put into every main
    std::string_view declarations;     // forced include the line needs
    std::string_view stream_fix;       // a further line for the program's streams ("" for none)
    std::span<const std::string_view> stream_headers;  // one must be included for stream_fix
    std::string_view missing;          // "C compiler not found"
    std::string_view tag;              // "[CLanguage]"
    std::string_view compile_tag;      // "[CLanguage::compile]"
    std::string_view source_kind;      // "C" or "C++"
    std::string_view injected_line;    // the log lines after the insertion
    std::string_view stream_injected_line;
    std::vector<std::string> before;   // compiler switches before the source
    std::vector<std::string> after;    // ... and after the output path
    bool detailed_log;                 // the C runner logs every step
    std::string_view log_target;
};

class CFamilyRunner : public LanguageRunner {
public:
    CFamilyRunner(CFamily family, shell::AppHandle app, RunLimits limits)
        : family_(std::move(family)), app_(std::move(app)), limits_(limits) {}
    bool has_compile_step() const override { return true; }
    runtime::Task<std::string> compile(const std::filesystem::path& source,
                                       const std::filesystem::path& output) override;
    runtime::Task<ExecutionResult> run(const std::filesystem::path& path, std::optional<std::string> input) override;

private:
    CFamily family_;
    shell::AppHandle app_;
    RunLimits limits_;
};

CFamily c_family();
CFamily cpp_family();

}  // namespace velquor::languages::detail
