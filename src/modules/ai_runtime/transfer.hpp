#pragma once
// The AI downloads over the shared downloader: the resumable transfer into a
// part file with "downloading" progress, and the SHA-256 check with
// "verifying" progress. Each failure has sent its one "error" or
// "cancelled" record (AiFailure); plain velquor::Errors send none.
//
//   auto digest = co_await download_to_part(ai_runtime, key, asset.url, part, asset.bytes, guard.cancel_flag(), 0, 70);
//   std::string got = co_await verify_download_sha256(ai_runtime, part, key, guard.cancel_flag(), 72, 80, digest);
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "modules/ai_runtime/ai_runtime.hpp"
#include "runtime/task.hpp"

namespace velquor::ai_runtime {

// The part file's digest when it was hashed while the bytes arrived; none
// when the part was complete already (the caller then hashes it).
runtime::Task<std::optional<std::string>> download_to_part(AiRuntime& ai_runtime, std::string asset, std::string url,
                                                           std::filesystem::path part, std::uint64_t expected_size,
                                                           runtime::CancelToken cancel, unsigned band_from,
                                                           unsigned band_to);

// The file's SHA-256 (lower case). With a digest already known from the
// transfer, the file is not read again: one "verifying" record at the end
// of the band is sent.
runtime::Task<std::string> verify_download_sha256(AiRuntime& ai_runtime, std::filesystem::path path, std::string asset,
                                                  runtime::CancelToken cancel, unsigned band_from, unsigned band_to,
                                                  std::optional<std::string> known = std::nullopt);

// "{} MB of {} MB" and the band position of a transfer at `done` of `total`.
ModelProgress transfer_progress(std::string_view asset, std::uint64_t done, std::uint64_t total, double rate,
                                unsigned band_from, unsigned band_to);

}  // namespace velquor::ai_runtime
