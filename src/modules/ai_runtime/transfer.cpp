/*
 * Runs a download and its hash check as blocking work off the coroutine, and turns what happens
 * there into progress records and learner-facing failures. download_to_part sets up the job, feeds
 * each chunk to a meter that paces the records, and maps a DownloadError to an AiFailure. Its
 * digest, when there is one, goes to verify_download_sha256 as `known` and spares a second read of
 * the file. Both place their progress inside the band the caller gives, so several steps can share
 * one bar.
 */
#include "modules/ai_runtime/transfer.hpp"

#include <fmt/core.h>

#include <chrono>
#include <cmath>

#include "modules/ai_runtime/download_failure.hpp"
#include "modules/ai_runtime/manifest.hpp"
#include "modules/file_download/part_download.hpp"
#include "runtime/cancel_link.hpp"
#include "runtime/runtime.hpp"
#include "util/log/log.hpp"

namespace velquor::ai_runtime {
namespace fs = std::filesystem;
using file_download::DownloadError;
using file_download::DownloadFailure;

namespace {

// Rate and record pacing of one transfer: a record at most every 250 ms, the
// first with the first chunk; the rate a moving average of the samples.
class TransferMeter {
public:
    // record_at_ starts 250 ms back, which lets the first chunk through the pacing test. On a
    // clock below 250 the unsigned value wraps, but the later subtraction wraps back: at 100 ms,
    // now - record_at_ is still 250. sample_at_ must stay declared before record_at_, which is
    // computed from it.
    TransferMeter(const AiRuntime& ai_runtime, std::string asset, unsigned from, unsigned to)
        : ai_runtime_(ai_runtime), asset_(std::move(asset)), from_(from), to_(to), sample_at_(ai_runtime.clock().monotonic_ms()),
          record_at_(sample_at_ - 250) {}

    // `received` feeds the rate and `done` only the display, so a jump in `done` does not look
    // like speed. `received` must be a running count that does not fall, as the difference is
    // unsigned.
    void chunk(std::uint64_t done, std::uint64_t received, std::uint64_t total) {
        since_sample_ += received - last_received_;
        last_received_ = received;
        const std::uint64_t now = ai_runtime_.clock().monotonic_ms();
        // Chunks that return here have already been added to since_sample_, so the next record's
        // rate includes their bytes.
        if (now - record_at_ < 250) return;
        // The first chunk may come in the same millisecond as the construction; the floor of 1 ms
        // avoids a division by zero.
        const double seconds = std::max(static_cast<double>(now - sample_at_) / 1000.0, 0.001);
        const double instant = static_cast<double>(since_sample_) / seconds;
        // A rate of 0 means there is no earlier sample, so the first one is taken whole. After
        // that 10 MB/s followed by a sample of 20 MB/s gives 0.3 * 20 + 0.7 * 10 = 13 MB/s.
        rate_ = rate_ == 0.0 ? instant : 0.3 * instant + 0.7 * rate_;
        since_sample_ = 0;
        sample_at_ = now;
        ai_runtime_.progress_sink(transfer_progress(asset_, done, total, rate_, from_, to_));
        record_at_ = now;
    }

private:
    const AiRuntime& ai_runtime_;
    std::string asset_;
    unsigned from_, to_;
    std::uint64_t sample_at_, record_at_;
    std::uint64_t since_sample_ = 0, last_received_ = 0;
    double rate_ = 0.0;
};

// Chooses the error kind and the learner's text. fail_download also sends the record, so this must
// run once per failure.
AiFailure failure_of(const AiRuntime& ai_runtime, const std::string& asset, const DownloadError& e) {
    switch (e.kind()) {
        case DownloadFailure::Cancelled:
            return fail_download(ai_runtime, asset, ErrorKind::Cancelled, std::string(kDownloadCancelled));
        case DownloadFailure::NoAnswer:
            return fail_download(ai_runtime, asset, ErrorKind::Offline,
                                 "The download server did not answer. Check your connection and try again.");
        case DownloadFailure::Unreachable:
            return fail_download(ai_runtime, asset, ErrorKind::Offline,
                                 fmt::format("Could not reach the download server ({}).", e.detail()));
        case DownloadFailure::HttpStatus:
            return fail_download(ai_runtime, asset, ErrorKind::Offline, fmt::format("Download failed (HTTP {}).", e.status()));
        case DownloadFailure::WrongPart:
            return fail_download(ai_runtime, asset, ErrorKind::Truncated,
                                 "The download server sent the wrong part of the file. Try again.");
        case DownloadFailure::Stalled:
            return fail_download(ai_runtime, asset, ErrorKind::Truncated,
                                 "The download stopped receiving data. Check your connection - it will continue from here.");
        case DownloadFailure::Interrupted:
            return fail_download(ai_runtime, asset, ErrorKind::Truncated,
                                 fmt::format("The download was interrupted ({}). It will continue from here.", e.detail()));
        case DownloadFailure::TooLarge:
            return fail_download(ai_runtime, asset, ErrorKind::Checksum, "The download was larger than expected, so it was discarded.");
        case DownloadFailure::WriteFailed:
            return fail_download(ai_runtime, asset, ErrorKind::Disk,
                                 fmt::format("Could not write to disk ({}). You may be out of space.", e.detail()));
        case DownloadFailure::Incomplete:
            return fail_download(ai_runtime, asset, ErrorKind::Truncated,
                                 fmt::format("The download did not finish ({} of {} bytes). It will continue from here.",
                                             e.bytes(), e.expected()));
        case DownloadFailure::Io:
            break;
    }
    return AiFailure(ErrorKind::Disk, e.detail());  // not reached: Io is plain
}

}  // namespace

ModelProgress transfer_progress(std::string_view asset, std::uint64_t done, std::uint64_t total, double rate,
                                unsigned band_from, unsigned band_to) {
    // Rounds down and stays within 0 to 100: 150 of 400 bytes gives 37, a `done` beyond the total
    // gives 100, and an unknown total of 0 gives 0.
    const std::uint64_t percent = total == 0 ? 0 : std::min(done, total) * 100 / total;
    ModelProgress p = progress_with_message(
        "downloading",
        fmt::format("{} MB of {} MB", std::llround(static_cast<double>(done) / 1048576.0),
                    std::llround(static_cast<double>(total) / 1048576.0)),
        band_progress(band_from, band_to, percent), std::string(asset));
    p.bytes_done = done;
    p.bytes_total = total;
    p.bytes_per_sec = static_cast<std::uint64_t>(rate);
    // At 1 byte/s or less the remaining time stays unset, which also keeps a zero rate out of the
    // division. With 300 MB left at 10 MB/s it is 30 s; once `done` passes `total` it is 0, where
    // the plain unsigned difference would wrap.
    if (rate > 1.0) p.eta_sec = static_cast<std::uint64_t>(static_cast<double>(total > done ? total - done : 0) / rate);
    return p;
}

// Strings, path and token come by value so that the coroutine's frame owns them across the wait;
// ai_runtime is only referred to and must outlive the task.
runtime::Task<std::optional<std::string>> download_to_part(AiRuntime& ai_runtime, std::string asset, std::string url, fs::path part,
                                                           std::uint64_t expected_size, runtime::CancelToken cancel,
                                                           unsigned band_from, unsigned band_to) {
    file_download::PartDownload job;
    job.url = std::move(url);
    job.part_path = std::move(part);
    job.expected_size = expected_size;
    job.client.user_agent = std::string(kUserAgent);
    job.client.redirects = redirect_policy();
    job.client.ca_file = ai_runtime.settings.ca_file;
    // Lent as a bare pointer: the settings keep ownership of the clock, so they must outlive the
    // job.
    job.client.limit_clock = ai_runtime.settings.clock.get();
    job.tick = ai_runtime.settings.tick;
    job.silence_limit = ai_runtime.settings.silence_limit;

    TransferMeter meter(ai_runtime, asset, band_from, band_to);
    file_download::PartObserver observer;
    observer.on_range_ignored = [](int status) {
        log::warn(kLogTarget, "[ai] origin ignored Range (HTTP {}); restarting from 0", status);
    };
    observer.on_range_refused = [] { log::warn(kLogTarget, "[ai] 416 on resume; discarding partial and restarting"); };
    observer.on_wrong_part = [](const std::string& range, std::uint64_t offset) {
        log::warn(kLogTarget, "[ai] origin answered with Content-Range {} for bytes={}-", range.empty() ? "(none)" : range,
                  offset);
    };
    // Refers to the meter in the coroutine's frame. Nothing else uses the meter, so it needs no
    // lock.
    observer.on_chunk = [&meter](std::uint64_t done, std::uint64_t received, std::uint64_t total) {
        meter.chunk(done, received, total);
    };

    const std::uint64_t started = ai_runtime.clock().monotonic_ms();
    // The work uses the frame's locals by reference, so the frame must live until it ends. The
    // caller's cancel, the app's exit and the dropping of the task all lead to one local token,
    // which leaves the caller's own token untouched. `stop` is declared before the links, so they
    // are destroyed first.
    auto work = [&ai_runtime, &job, &observer, &cancel](const runtime::CancelToken& abandoned) {
        runtime::CancelToken stop;
        runtime::CancelLink by_user(cancel, stop), by_exit(ai_runtime.exit_token, stop), by_task(abandoned, stop);
        return file_download::download_to_part(job, stop, observer);
    };
    std::optional<DownloadError> failed;
    file_download::PartResult result;
    try {
        result = co_await ai_runtime.rt.spawn_blocking(std::move(work));
    } catch (const DownloadError& e) {
        failed = e;
    }
    if (failed) {
        // Io leaves as a plain Error before failure_of is reached, so no record is sent for it.
        if (failed->kind() == DownloadFailure::Io) throw Error(failed->detail());
        throw failure_of(ai_runtime, asset, *failed);
    }
    if (result.requested) {
        const double seconds = static_cast<double>(ai_runtime.clock().monotonic_ms() - started) / 1000.0;
        log::info(kLogTarget, "[ai] downloaded {}: {} bytes in {:.1f}s", asset, result.bytes, seconds);
    }
    co_return result.sha256;
}

// Returns the digest without comparing it to anything; matching it with the expected one is left
// to the caller.
runtime::Task<std::string> verify_download_sha256(AiRuntime& ai_runtime, fs::path path, std::string asset, runtime::CancelToken cancel,
                                                  unsigned band_from, unsigned band_to, std::optional<std::string> known) {
    if (known) {
        ai_runtime.progress_sink(progress_with_message("verifying", "Making sure every byte arrived correctly... 100%",
                                               band_progress(band_from, band_to, 100), asset));
        co_return *known;
    }
    auto work = [&ai_runtime, &path, &asset, &cancel, band_from, band_to](const runtime::CancelToken& abandoned) {
        runtime::CancelToken stop;
        runtime::CancelLink by_user(cancel, stop), by_task(abandoned, stop);
        return sha256_file_blocking(ai_runtime, path, asset, band_from, band_to, stop);
    };
    std::optional<std::string> digest;
    std::string io_error;
    try {
        digest = co_await ai_runtime.rt.spawn_blocking(std::move(work));
        // An empty digest without an exception means that the hashing was stopped, so it is
        // reported as a cancel.
        if (!digest) throw fail_download(ai_runtime, asset, ErrorKind::Cancelled, std::string(kDownloadCancelled));
    } catch (const AiFailure&) {
        throw;
    } catch (const std::exception& e) {
        // Only the text is kept; the failure is built after the handler, where an empty digest can
        // only mean that reading failed, since a cancel has already thrown.
        io_error = e.what();
    }
    if (!digest) throw fail_download(ai_runtime, asset, ErrorKind::Disk, fmt::format("Could not read the download ({}).", io_error));
    co_return *digest;
}

}  // namespace velquor::ai_runtime
