/*
 * Turns the problems of a download into one failure type and tells the front end about them, and
 * holds the checks that run around a transfer. A failure is made by fail_download, which sends the
 * progress record first and leaves the throwing to its caller; step_error and check_free_space
 * both go through it. Hashing reports through the same sink, with its percentage mapped into a
 * part of the whole progress bar.
 */
#include "modules/ai_runtime/download_failure.hpp"

#include <fmt/core.h>

#include <chrono>
#include <cmath>

#include "modules/ai_runtime/download_registry.hpp"
#include "modules/file_download/file_hash.hpp"
#include "platform/system_facts.hpp"
#include "runtime/cancel_link.hpp"

namespace velquor::ai_runtime {
namespace fs = std::filesystem;

std::string_view error_kind_word(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Offline: return "offline";
        case ErrorKind::Disk: return "disk";
        case ErrorKind::Checksum: return "checksum";
        case ErrorKind::Truncated: return "truncated";
        case ErrorKind::Extract: return "extract";
        case ErrorKind::Unsupported: return "unsupported";
        case ErrorKind::Cancelled: return "cancelled";
    }
    // Reached only by a value that is none of the enumerators.
    return "disk";
}

namespace {
std::string_view kind_name(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Offline: return "Offline";
        case ErrorKind::Disk: return "Disk";
        case ErrorKind::Checksum: return "Checksum";
        case ErrorKind::Truncated: return "Truncated";
        case ErrorKind::Extract: return "Extract";
        case ErrorKind::Unsupported: return "Unsupported";
        case ErrorKind::Cancelled: return "Cancelled";
    }
    return "Disk";
}
}  // namespace

std::string AiFailure::debug_text() const {
    return fmt::format("AiFailure {{ kind: {}, message: \"{}\" }}", kind_name(kind_), message());
}

ModelProgress progress_with_message(std::string stage, std::string message, unsigned progress, std::string asset) {
    ModelProgress p;
    p.stage = std::move(stage);
    p.message = std::move(message);
    // Capped before the narrowing: 300 would otherwise wrap to 44 in eight bits.
    p.progress = static_cast<std::uint8_t>(progress > 100 ? 100 : progress);
    p.asset = std::move(asset);
    return p;
}

ModelProgress progress_event(std::string_view stage, std::string_view message, unsigned progress, std::string_view asset) {
    return progress_with_message(std::string(stage), std::string(message), progress, std::string(asset));
}

// The record copies the message, so it must be built before the message is moved into the failure.
AiFailure fail_download(const AiRuntime& ai_runtime, std::string_view asset, ErrorKind kind, std::string message) {
    ModelProgress p = progress_event(kind == ErrorKind::Cancelled ? "cancelled" : "error", message, 0, asset);
    p.error_kind = std::string(error_kind_word(kind));
    ai_runtime.progress_sink(p);
    return AiFailure(kind, std::move(message));
}

// An AiFailure thrown by the operation would be caught here too, reported a second time and turned
// into Disk, so the operation should be plain file work that does not call fail_download.
void step_error(const AiRuntime& ai_runtime, std::string_view asset, std::string_view step, const std::function<void()>& op) {
    try {
        op();
    } catch (const std::exception& e) {
        throw fail_download(ai_runtime, asset, ErrorKind::Disk, fmt::format("Could not {} ({}).", step, e.what()));
    }
}

// Answers true for more than its name says: three kinds of AiFailure count as well. The handlers
// run from the most derived type to the base, since an earlier Error handler would also take each
// AiFailure and compare its text instead of its kind. The pointer must not be null.
bool is_already_in_progress(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const AiFailure& f) {
        return f.kind() == ErrorKind::Offline || f.kind() == ErrorKind::Truncated || f.kind() == ErrorKind::Cancelled;
    } catch (const Error& e) {
        return e.context() == kAlreadyInProgress;
    } catch (const std::exception& e) {
        return std::string_view(e.what()) == kAlreadyInProgress;
    } catch (...) {
        return false;
    }
}

// Both units are binary, so 1 MB here is 1,048,576 bytes. Megabytes are rounded to whole numbers:
// 1.5 MiB reads "2 MB", and less than half a MiB reads "0 MB".
std::string size_text(std::uint64_t bytes) {
    constexpr std::uint64_t kGiB = 1ull << 30;
    if (bytes < kGiB) return fmt::format("{} MB", static_cast<std::uint64_t>(std::llround(static_cast<double>(bytes) / (1 << 20))));
    return fmt::format("{:.1f} GB", static_cast<double>(bytes) / static_cast<double>(kGiB));
}

void check_free_space(const AiRuntime& ai_runtime, std::string_view asset, std::uint64_t item_bytes, const fs::path& filled_file) {
    std::error_code ec;
    std::uint64_t present = fs::file_size(filled_file, ec);
    // A file that does not exist yet counts as nothing downloaded.
    if (ec) present = 0;
    // The margin follows the full size, not the rest still to come. For 400 MiB with 100 MiB
    // present it is 100 MiB, so 300 + 100 = 400 MiB must be free; for a 100 MiB item the 64 MiB
    // minimum applies.
    const std::uint64_t margin = std::max<std::uint64_t>(item_bytes / 4, 64ull << 20);
    // Tested before subtracting because the unsigned difference would wrap when the file is larger
    // than the item.
    const std::uint64_t needed = (item_bytes > present ? item_bytes - present : 0) + margin;
    const auto free_space = ai_runtime.settings.free_space ? ai_runtime.settings.free_space(ai_runtime.ai_dir) : platform::free_space_bytes(ai_runtime.ai_dir);
    // When the free space cannot be read, the download is allowed to go on.
    if (!free_space || *free_space >= needed) return;
    throw fail_download(ai_runtime, asset, ErrorKind::Disk,
                        fmt::format("You need about {} free to install this. There is {} free right now.",
                                    size_text(needed), size_text(*free_space)));
}

// The division rounds down: in the band 70 to 90, 33 percent gives 70 + 6 = 76. The percentage is
// not capped here, so a value above 100 would pass the end of the band.
unsigned band_progress(unsigned from, unsigned to, std::uint64_t percent) {
    const unsigned width = to > from ? to - from : 0;
    return from + static_cast<unsigned>(width * percent / 100);
}

std::optional<std::string> sha256_file_blocking(const AiRuntime& ai_runtime, const fs::path& path, std::string_view asset,
                                                unsigned band_from, unsigned band_to, const runtime::CancelToken& cancel) {
    // The hash watches a single token, so the caller's cancel and the app's exit are both linked
    // to this one.
    runtime::CancelToken stop;
    runtime::CancelLink by_user(cancel, stop);
    runtime::CancelLink by_exit(ai_runtime.exit_token, stop);
    const Clock& clock = ai_runtime.clock();
    // Set back by one interval so that the first block reports at once. On a clock still below 250
    // the value wraps, but the unsigned difference taken later comes out right all the same.
    std::uint64_t last_event = clock.monotonic_ms() - 250;
    const auto on_block = [&](std::uint64_t done, std::uint64_t size) {
        const std::uint64_t now = clock.monotonic_ms();
        if (now - last_event < 250) return;
        // The divisor of 1 keeps an empty file from dividing by zero.
        const std::uint64_t percent = done * 100 / (size == 0 ? 1 : size);
        ai_runtime.progress_sink(progress_with_message("verifying",
                                               fmt::format("Making sure every byte arrived correctly... {}%", percent),
                                               band_progress(band_from, band_to, percent), std::string(asset)));
        last_event = now;
    };
    return file_download::sha256_file_cancellable(path, stop, on_block);
}

}  // namespace velquor::ai_runtime
