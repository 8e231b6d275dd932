#pragma once
// The ready marker (".ready") of an installed runtime folder and the lookups
// built on it. A folder counts as installed only while its marker reads
// strictly and names an executable that is there.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "modules/ai_runtime/ai_runtime.hpp"
#include "util/json/record.hpp"

namespace velquor::ai_runtime {

struct ReadyMarker {
    std::string build;
    std::string backend;
    std::string exe;
    std::string sha256;
    std::uint64_t installed_at = 0;

    friend bool operator==(const ReadyMarker&, const ReadyMarker&) = default;
};

constexpr auto json_record(json::Tag<ReadyMarker>) {
    using json::field;
    return json::record("ReadyMarker",
                        field("build", &ReadyMarker::build).or_default(),
                        field("backend", &ReadyMarker::backend).or_default(),
                        field("exe", &ReadyMarker::exe),
                        field("sha256", &ReadyMarker::sha256),
                        field("installedAt", &ReadyMarker::installed_at).or_default());
}

std::optional<ReadyMarker> read_ready_marker(const std::filesystem::path& folder);
// One plain write of the compact form; throws velquor::Error with the system's text.
void write_ready_marker(const ReadyMarker& marker, const std::filesystem::path& folder);
// The marker and the executable's path, when that is a file.
std::optional<std::pair<ReadyMarker, std::filesystem::path>> read_installed_runtime(const std::filesystem::path& folder);

bool runtime_installed(const AiRuntime& ai_runtime, std::string_view build, std::string_view backend, std::string_view exe,
                       std::string_view sha256);
std::optional<std::filesystem::path> read_runtime_marker(const std::filesystem::path& runtime_dir, std::string_view build,
                                                         std::string_view backend);
// The other build with the latest installation of the backend (the first
// listed among equals): its folder name and executable path.
std::optional<std::pair<std::string, std::filesystem::path>> find_fallback_runtime(
    const std::filesystem::path& runtime_dir, std::string_view backend, std::string_view excluded_build);

}  // namespace velquor::ai_runtime
