#pragma once
// What every AI download shares: the failure record and its kinds, the
// progress builders, the free-space check and the hashing of a finished file.
// Each failure made here has sent exactly one "error" or "cancelled" progress
// record before it is thrown.
//
//   throw fail_download(ai_runtime, "m1", ErrorKind::Checksum, "The assistant runtime arrived damaged.");
//   step_error(ai_runtime, key, "create a staging folder", [&] { fs::create_directories(staging); });
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "modules/ai_runtime/ai_runtime.hpp"
#include "runtime/cancel_token.hpp"
#include "util/error.hpp"

namespace velquor::ai_runtime {

enum class ErrorKind { Offline, Disk, Checksum, Truncated, Extract, Unsupported, Cancelled };

// "offline", "disk", "checksum", "truncated", "extract", "unsupported", "cancelled".
std::string_view error_kind_word(ErrorKind kind);

inline constexpr std::string_view kDownloadCancelled = "Download cancelled.";

// The failure of a download; its text is the message alone.
class AiFailure : public Error {
public:
    AiFailure(ErrorKind kind, std::string message) : Error(std::move(message)), kind_(kind) {}
    ErrorKind kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return context(); }
    // AiFailure { kind: Checksum, message: "..." }
    std::string debug_text() const;

private:
    ErrorKind kind_;
};

ModelProgress progress_with_message(std::string stage, std::string message, unsigned progress, std::string asset);
ModelProgress progress_event(std::string_view stage, std::string_view message, unsigned progress,
                             std::string_view asset);

// Sends the failure's record ("cancelled" for Cancelled, else "error") and
// returns the failure for the caller to throw.
AiFailure fail_download(const AiRuntime& ai_runtime, std::string_view asset, ErrorKind kind, std::string message);

// Runs a file operation; when it throws, reports Disk with "Could not {step} ({error})."
// and throws that failure.
void step_error(const AiRuntime& ai_runtime, std::string_view asset, std::string_view step, const std::function<void()>& op);

// Offline, Truncated and Cancelled failures, and "That download is already in progress.".
bool is_already_in_progress(std::exception_ptr error);

// "500 MB" below 1 GiB, "2.5 GB" from there on.
std::string size_text(std::uint64_t bytes);

// Throws the Disk failure when the AI folder's volume has fewer bytes free
// than what is still to come plus the larger of a quarter of the size and 64 MiB.
void check_free_space(const AiRuntime& ai_runtime, std::string_view asset, std::uint64_t item_bytes,
                      const std::filesystem::path& filled_file);

// The SHA-256 of a file, sending "verifying" records within the band at most
// every 250 ms. Nothing when `cancel` or the app's exit was raised first;
// throws velquor::Error with the system's text when the file cannot be read.
// Blocking.
std::optional<std::string> sha256_file_blocking(const AiRuntime& ai_runtime, const std::filesystem::path& path,
                                                std::string_view asset, unsigned band_from, unsigned band_to,
                                                const runtime::CancelToken& cancel);

// The band position of a percentage; a band whose end lies below its start is empty.
unsigned band_progress(unsigned from, unsigned to, std::uint64_t percent);

}  // namespace velquor::ai_runtime
