// The toolchain archive's download: resumed where an earlier attempt
// stopped, skipped when the file is as large as the table says, with
// progress from 10 to 55. The one downloader (file_download) does the
// transfer; this file says what the learner is told.
#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>

#include "modules/bundled_compilers/bundled_compilers.hpp"
#include "modules/bundled_compilers/install_progress.hpp"
#include "modules/bundled_compilers/log_target.hpp"
#include "util/quoted_path.hpp"
#include "modules/file_download/part_download.hpp"
#include "modules/file_download/file_hash.hpp"
#include "net/reason_phrase.hpp"
#include "runtime/runtime.hpp"
#include "util/error.hpp"
#include "util/log/log.hpp"
#include "util/os_error.hpp"

namespace velquor::bundled_compilers {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kUserAgent = "MivoSchool-Compiler-Downloader/1.0";
constexpr double kBytesPerMiB = 1048576.0;

std::string megabytes(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / kBytesPerMiB);
    return text;
}

// The progress of one body: the total it is measured against and the last
// whole percentage sent.
class DownloadMeter {
public:
    DownloadMeter(const shell::AppHandle& app, const CompilerDownloadInfo& row) : app_(app), row_(row) {}

    void body(const net::ResponseHead& head) {
        last_ = 0;
        total_ = row_.size_bytes;
        if (head.status != 206)
            if (const auto length = head.content_length(); length && *length > 0) total_ = *length;
    }

    void chunk(std::uint64_t written) {
        // A zero total (never from the table) counts as done rather than
        // dividing by it.
        const std::uint64_t raw = total_ == 0 ? 100 : written * 100 / total_;
        const std::uint64_t p = std::min<std::uint64_t>(raw, 100);
        if (raw < 100 && p <= last_) return;
        const auto progress = static_cast<unsigned>(10 + p * 45 / 100);
        emit_install_progress(app_, "downloading",
                              "Downloading " + row_.name + ": " + std::to_string(p) + "% (" + megabytes(written) +
                                  "/" + megabytes(total_) + " MB)",
                              progress, row_.name);
        last_ = p;
    }

private:
    const shell::AppHandle& app_;
    const CompilerDownloadInfo& row_;
    std::uint64_t total_ = 0;
    std::uint64_t last_ = 0;
};

}  // namespace

runtime::Task<std::optional<std::string>> BundledCompilers::download_file(const CompilerDownloadInfo& row,
                                                                          const fs::path& archive) {
    std::uint64_t offset = 0;
    struct stat st {};
    if (::lstat(archive.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) throw Error("not a regular file: " + archive.string());
        offset = static_cast<std::uint64_t>(st.st_size);
    } else if (errno != ENOENT) {
        throw_os_error(errno);
    }
    if (offset >= row.size_bytes) {
        (void)emit_download_message(app_, "\u2713 File already downloaded");
        co_return std::nullopt;
    }
    // The table's sizes are round figures, so a whole archive can be smaller
    // than its row says: one whose digest is already the expected one (an
    // earlier attempt finished it, then stopped while unpacking) goes
    // straight to extraction instead of asking for bytes past its end.
    if (offset > 0 && !row.sha256.empty()) {
        std::optional<std::string> digest;
        try {
            auto hashing = [&archive](const runtime::CancelToken& stop) {
                return file_download::sha256_file_cancellable(archive, stop);
            };
            digest = co_await app_.runtime().spawn_blocking(std::move(hashing));
        } catch (const std::exception& e) {
            log::warn(kLogTarget, "Could not check the partial archive, resuming it: {}", e.what());
        }
        if (digest && *digest == row.sha256) {
            (void)emit_download_message(app_, "\u2713 File already downloaded");
            co_return digest;
        }
    }
    if (offset > 0) (void)emit_download_message(app_, "Resuming from " + std::to_string(offset * 100 / row.size_bytes) + "%");

    file_download::PartDownload job;
    job.url = row.url;
    job.part_path = archive;
    job.expected_size = row.size_bytes;
    job.exact_size = false;  // the table's sizes are round figures; the digest judges the file
    job.client.user_agent = std::string(kUserAgent);
    job.client.redirects = net::follow_https_redirects(10);
    job.client.ca_file = sources_.ca_file;
    // The whole request, body included, and a server gone silent: without
    // an idle limit a stalled answer would hold the learner's run for the
    // whole total limit.
    job.total_limit = sources_.download_limit;
    job.connect_limit = sources_.download_limit;
    job.silence_limit = sources_.download_idle_limit;

    DownloadMeter meter(app_, row);
    file_download::PartObserver observer;
    observer.on_range_refused = [&archive] {
        log::warn(kLogTarget, "\u26a0 416 Range Not Satisfiable - deleting corrupted file and retrying fresh download");
        log::info(kLogTarget, "\u2713 Deleted corrupted file: {}", quoted_path(archive));
    };
    observer.on_range_ignored = [](int status) {
        log::warn(kLogTarget, "The server answered a resumed download with {}; downloading again from the start",
                  status);
    };
    observer.on_body = [&meter](const net::ResponseHead& head, std::uint64_t) { meter.body(head); };
    observer.on_chunk = [&meter](std::uint64_t done, std::uint64_t, std::uint64_t) { meter.chunk(done); };

    auto work = [&job, &observer](const runtime::CancelToken& stop) {
        return file_download::download_to_part(job, stop, observer);
    };
    std::optional<file_download::DownloadError> failed;
    file_download::PartResult result;
    try {
        result = co_await app_.runtime().spawn_transfer(std::move(work));
    } catch (const file_download::DownloadError& e) {
        failed = e;
    }
    if (failed) {
        if (failed->kind() == file_download::DownloadFailure::HttpStatus)
            throw Error("Download failed with status: " + net::status_text(failed->status()));
        throw Error(failed->detail());
    }
    co_return result.sha256;
}

}  // namespace velquor::bundled_compilers
