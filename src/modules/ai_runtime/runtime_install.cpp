/*
 * Installs one backend's runtime and returns the path of its program. The archive is downloaded to
 * a part file, checked against the listed SHA-256 and renamed, then unpacked and flattened in a
 * staging folder on a blocking thread. Only a complete staging folder replaces the installed one,
 * and the ready marker is written after that move. Failures before the swap therefore leave a
 * previous runtime untouched. Progress runs from 0 to 70 for the transfer, to 80 for the check,
 * then 85 and 100.
 */
#include "modules/ai_runtime/runtime_install.hpp"

#include <fmt/core.h>

#include <cctype>
#include <limits>

#include "modules/ai_runtime/download_failure.hpp"
#include "modules/ai_runtime/download_registry.hpp"
#include "modules/ai_runtime/runtime_marker.hpp"
#include "modules/ai_runtime/transfer.hpp"
#include "runtime/runtime.hpp"
#include "util/ascii_text.hpp"
#include "util/error.hpp"
#include "util/log/log.hpp"
#include "util/os_error.hpp"

namespace velquor::ai_runtime {
namespace fs = std::filesystem;
namespace {

// Turns an error code into an exception, the form in which the steps passed to step_error report
// failure.
void check(std::error_code ec) {
    if (ec) throw_os_error(ec.value());
}

void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove_all(p, ec);
}

}  // namespace

runtime::Task<fs::path> ensure_runtime_installed(AiRuntime& ai_runtime, std::optional<std::uint64_t> snapshot, std::string build,
                                                 std::string backend, types::ai::AiRuntimeAsset asset) {
    const fs::path program = runtime_file_path(ai_runtime, build, backend, asset.exe);
    if (runtime_installed(ai_runtime, build, backend, asset.exe, asset.sha256)) co_return program;
    const std::string key = "runtime-" + backend;
    DownloadGuard guard = begin_download(key, ai_runtime, snapshot);
    // Asked again under the guard, because another install may have finished between the first
    // check and begin_download.
    if (runtime_installed(ai_runtime, build, backend, asset.exe, asset.sha256)) co_return program;

    const fs::path build_dir = ai_runtime.runtime_dir / build;
    step_error(ai_runtime, key, "create the runtime folder", [&] {
        std::error_code ec;
        fs::create_directories(build_dir, ec);
        check(ec);
    });

    // The ending of the address selects the unpacker; anything that is not a gzipped tar is
    // treated as a zip.
    const bool tar_gz = asset.url.ends_with(".tar.gz") || asset.url.ends_with(".tgz");
    const std::string ext = tar_gz ? "tar.gz" : "zip";
    // The checksum tag in the name ties the archive to one version: when the listed checksum
    // changes, the old file no longer matches the kept names and is removed as stale.
    const fs::path archive_file = build_dir / (backend + "." + sha_tag(asset.sha256) + "." + ext);
    const fs::path part_file = fs::path(archive_file.string() + ".part");
    remove_stale_archives(build_dir, backend, {part_file, archive_file});
    // Leaves room for the archive and its unpacked files: 100 MB asks for 300 MB. The division
    // guards the multiplication against overflow.
    const std::uint64_t need = asset.bytes > std::numeric_limits<std::uint64_t>::max() / 3
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : asset.bytes * 3;
    check_free_space(ai_runtime, key, need, part_file);

    std::error_code type_ec;
    const bool reuse = fs::is_regular_file(archive_file, type_ec);
    const runtime::CancelToken cancel = guard.cancel_flag();
    std::optional<std::string> known;
    // A reused archive leaves known empty, so the check below gets no digest from a transfer.
    if (!reuse) known = co_await download_to_part(ai_runtime, key, asset.url, part_file, asset.bytes, cancel, 0, 70);
    ai_runtime.progress_sink(progress_event("verifying", "Checking the download...", 72, key));
    // An archive left by an earlier run is checked again before it is used:
    // downloaded code never runs unchecked.
    const fs::path checked = reuse ? archive_file : part_file;
    const std::string digest = co_await verify_download_sha256(ai_runtime, checked, key, cancel, 72, 80, known);
    if (!equals_ignoring_ascii_case(digest, asset.sha256)) {
        // Deleting the failed file matters for both cases: a bad archive would otherwise be
        // reused, and a bad part file resumed, on the next attempt.
        remove_quietly(checked);
        throw fail_download(ai_runtime, key, ErrorKind::Checksum, "The assistant runtime arrived damaged.");
    }
    if (!reuse) {
        step_error(ai_runtime, key, "move the downloaded runtime into place", [&] {
            std::error_code ec;
            fs::rename(part_file, archive_file, ec);
            check(ec);
        });
    }

    ai_runtime.progress_sink(progress_event("extracting", "Setting up the assistant runtime...", 85, key));
    const fs::path install = runtime_folder(ai_runtime, build, backend);
    const fs::path staging = build_dir / (backend + ".tmp");
    // Files left in staging by an interrupted run would mix with the new ones, and flattening
    // keeps names that are already taken.
    step_error(ai_runtime, key, "clear a previous half-install", [&] {
        std::error_code ec;
        fs::remove_all(staging, ec);
        check(ec);
    });
    step_error(ai_runtime, key, "create a staging folder", [&] {
        std::error_code ec;
        fs::create_directories(staging, ec);
        check(ec);
    });

    std::string unpack_error;
    try {
        // The captured references point into this coroutine's frame, which has to stay alive until
        // the blocking work ends; awaiting the work here keeps it so.
        auto unpack = [&archive_file, &staging, tar_gz] {
            if (tar_gz)
                extract_tar_gz_blocking(archive_file, staging);
            else
                extract_zip_blocking(archive_file, staging);
        };
        co_await ai_runtime.rt.spawn_blocking(std::move(unpack));
    } catch (const std::exception& e) {
        unpack_error = e.what();
    }
    // The archive is dropped together with staging although its checksum matched, so the next
    // attempt starts with a new download instead of unpacking the same file again.
    if (!unpack_error.empty()) {
        remove_quietly(staging);
        remove_quietly(archive_file);
        throw fail_download(ai_runtime, key, ErrorKind::Extract,
                            fmt::format("The assistant runtime could not be unpacked ({}).", unpack_error));
    }
    std::string flatten_error;
    try {
        auto flatten = [&staging, exe = asset.exe] { flatten_runtime_blocking(staging, exe); };
        co_await ai_runtime.rt.spawn_blocking(std::move(flatten));
    } catch (const std::exception& e) {
        flatten_error = e.what();
    }
    if (!flatten_error.empty()) {
        remove_quietly(staging);
        remove_quietly(archive_file);
        throw fail_download(ai_runtime, key, ErrorKind::Extract,
                            fmt::format("The runtime archive did not contain {} ({}).", asset.exe, flatten_error));
    }

    std::error_code old_ec;
    // symlink_status looks at the entry itself, so a dangling link is found and removed as well.
    // The old folder must go first, because a rename cannot replace a folder that has content.
    if (fs::symlink_status(install, old_ec).type() != fs::file_type::not_found && !old_ec) {
        step_error(ai_runtime, key, "replace the previous runtime", [&] {
            std::error_code ec;
            fs::remove_all(install, ec);
            check(ec);
        });
    }
    step_error(ai_runtime, key, "move the runtime into place", [&] {
        std::error_code ec;
        fs::rename(staging, install, ec);
        check(ec);
    });
    // The marker comes last and records the same build, backend, program and checksum that
    // runtime_installed is asked about, so it vouches only for a folder already in place.
    step_error(ai_runtime, key, "finish the install",
               [&] { write_ready_marker(ReadyMarker{build, backend, asset.exe, asset.sha256, now_unix_ms()}, install); });
    // Removed only after the marker is written: if the move or the marker fails, the archive
    // remains and the next attempt skips the download.
    remove_quietly(archive_file);
    ai_runtime.progress_sink(progress_event("complete", "Runtime ready.", 100, key));
    log::info(kLogTarget, "[ai] runtime ready: {}", program.string());
    co_return program;
}

}  // namespace velquor::ai_runtime
