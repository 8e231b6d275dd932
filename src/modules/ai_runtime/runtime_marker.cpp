/*
 * Keeps the ".ready" JSON record of a runtime folder and answers from it whether and where a
 * runtime is installed. read_ready_marker parses the record and checks the executable's name; the
 * other lookups start from it and add a check that the executable is on disk. An absent or
 * malformed marker makes a folder count as not installed, while a failed write throws.
 */
#include "modules/ai_runtime/runtime_marker.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>

#include "modules/ai_runtime/manifest.hpp"
#include "modules/file_download/regular_file.hpp"
#include "util/ascii_text.hpp"
#include "util/error.hpp"
#include "util/fd_io.hpp"
#include "util/os_error.hpp"
#include "util/whole_file.hpp"

namespace velquor::ai_runtime {
namespace fs = std::filesystem;
namespace {

bool is_file_following_links(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

}  // namespace

std::optional<ReadyMarker> read_ready_marker(const fs::path& folder) {
    const auto text = read_whole_file_text(folder / ".ready");
    if (!text) return std::nullopt;
    try {
        ReadyMarker marker = json::read_text<ReadyMarker>(*text);
        // Callers join this name to the folder, so it is checked before the marker leaves this
        // function.
        if (!is_safe_name(marker.exe)) return std::nullopt;
        return marker;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void write_ready_marker(const ReadyMarker& marker, const fs::path& folder) {
    const std::string text = json::write_text(marker);
    // O_TRUNC drops the old marker first: a write cut short leaves JSON that does not parse, and
    // the folder then counts as not installed.
    UniqueFd fd = file_download::open_regular_file(folder / ".ready", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (const int err = write_all_and_sync(fd.get(), std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())))
        throw Error(write_failure_text(err));
    if (fd.close() != 0) throw_os_error(errno);
}

std::optional<std::pair<ReadyMarker, fs::path>> read_installed_runtime(const fs::path& folder) {
    auto marker = read_ready_marker(folder);
    if (!marker) return std::nullopt;
    fs::path exe = folder / marker->exe;
    if (!is_file_following_links(exe)) return std::nullopt;
    return std::make_pair(std::move(*marker), std::move(exe));
}

bool runtime_installed(const AiRuntime& ai_runtime, std::string_view build, std::string_view backend, std::string_view exe,
                       std::string_view sha256) {
    const fs::path folder = runtime_folder(ai_runtime, build, backend);
    const auto marker = read_ready_marker(folder);
    // Another digest in the caller's request makes an intact folder count as not installed. Case
    // is ignored for the digest only; the executable's name must match exactly.
    if (!marker || !equals_ignoring_ascii_case(marker->sha256, sha256) || marker->exe != exe) return false;
    return is_file_following_links(folder / marker->exe);
}

std::optional<fs::path> read_runtime_marker(const fs::path& runtime_dir, std::string_view build, std::string_view backend) {
    auto installed = read_installed_runtime(runtime_dir / std::string(build) / std::string(backend));
    if (!installed) return std::nullopt;
    return std::move(installed->second);
}

std::optional<std::pair<std::string, fs::path>> find_fallback_runtime(const fs::path& runtime_dir, std::string_view backend,
                                                                      std::string_view excluded_build) {
    std::optional<std::pair<std::string, fs::path>> best;
    std::uint64_t best_at = 0;
    std::error_code ec;
    // An error ends the scan but keeps the best match so far; a missing runtime_dir gives none.
    for (fs::directory_iterator it(runtime_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name == excluded_build) continue;
        auto installed = read_installed_runtime(it->path() / std::string(backend));
        if (!installed) continue;
        // installedAt may be absent and then reads as 0; 0 > 0 is false, so without the test of
        // best such a runtime could never be chosen.
        if (!best || installed->first.installed_at > best_at) {
            best_at = installed->first.installed_at;
            best = std::make_pair(name, std::move(installed->second));
        }
    }
    return best;
}

}  // namespace velquor::ai_runtime
