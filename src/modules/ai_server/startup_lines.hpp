#pragma once
// The first lines a model server writes to its standard error, kept while
// it starts so that a start that fails at once can say why: a runtime
// older than this app's command line answers it with "invalid argument"
// or "unknown argument" and exit code 1.
//
//   auto lines = std::make_shared<StartupLines>();
//   rt.spawn(log_server_output(std::move(stderr_pipe), api_key, lines));   // fills it, marks the end
//   if (refuses_an_option(lines->snapshot())) ...
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velquor::ai_server {

// What the learner reads when the installed runtime refused an option of
// the command line.
inline constexpr std::string_view kRuntimeTooOld =
    "the installed assistant runtime is not the version this app expects (it refused a start-up option)";

class StartupLines {
public:
    static constexpr std::size_t kMostLines = 16;
    static constexpr std::size_t kLongestLine = 300;

    // Keeps the line (clipped) while fewer than kMostLines are kept.
    void add(std::string_view line);
    // The stream has ended: nothing more will come.
    void mark_ended();
    bool ended() const;
    std::vector<std::string> snapshot() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    bool ended_ = false;
};

// True when a line is the runtime refusing an option ("invalid argument",
// "unknown argument"; any letter case).
bool refuses_an_option(const std::vector<std::string>& lines);

}  // namespace velquor::ai_server
