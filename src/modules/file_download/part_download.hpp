#pragma once
// The one resumable downloader: brings a file into a part file, continuing
// from what an earlier attempt left there (Range: bytes=N-), hashing the
// bytes as they arrive, and leaving the part file whenever its bytes can
// still be right. Blocking: run it on the blocking pool.
//
//   PartDownload job{.url = url, .part_path = part, .expected_size = bytes};
//   job.client.user_agent = "Velquor-AI/1.0";
//   job.client.redirects = my_redirect_rule;
//   PartObserver seen;
//   seen.on_chunk = [&](std::uint64_t done, std::uint64_t total) { report(done, total); };
//   PartResult r = download_to_part(job, stop, seen);   // throws DownloadError
//   if (r.sha256 && *r.sha256 != expected) { /* damaged */ }
//
// What the answer means (classify_range_response): 206 appends at the
// offset; another 2xx starts the file again from 0; 416 deletes the part and
// asks once more from 0; a 206 naming another start or total deletes the part
// (WrongPart); other statuses leave the part (HttpStatus).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "net/http_client.hpp"
#include "runtime/cancel_token.hpp"
#include "util/error.hpp"

namespace velquor::file_download {

struct PartDownload {
    std::string url;
    std::filesystem::path part_path;
    // The whole file's size; 0: unknown, every size check off.
    std::uint64_t expected_size = 0;
    // false: expected_size is only an estimate (a table's round figure). A
    // part of at least that size is not asked for again, a resumed part is
    // kept whatever its size, and neither a longer nor a shorter body nor the
    // total a 206 names is held against the file (its digest judges it).
    bool exact_size = true;
    // User agent, redirect rule and trust roots. The downloader sets the
    // connect limit, the silence limits and the tick itself.
    net::ClientSettings client;
    std::chrono::milliseconds connect_limit{30'000};
    // Without an answer's head, and later without body data, this long: fail.
    std::chrono::milliseconds silence_limit{45'000};
    // How often the stop token and the limits are looked at.
    std::chrono::milliseconds tick{250};
    // The whole request, from connecting to the body's last byte; none: no
    // such limit.
    std::optional<std::chrono::milliseconds> total_limit;
    // Hash the whole file while it arrives (a resumed part is read once first).
    bool sha256 = true;
};

enum class DownloadFailure {
    Cancelled,    // the stop token was raised
    NoAnswer,     // no answer within the silence limit
    Unreachable,  // connection, TLS, refused redirect...: detail() is the client's text
    HttpStatus,   // status() outside 2xx (also after a 416 restart)
    WrongPart,    // a 206 for other bytes; the part file was deleted
    Stalled,      // no data within the silence limit; the part keeps what came
    Interrupted,  // the body broke off: detail() is the client's text
    TooLarge,     // more than the expected size; the part file was deleted
    WriteFailed,  // detail() is the system's text
    Incomplete,   // the body ended short: bytes() of expected()
    Io,           // opening, flushing or examining the part file: detail() is the system's text
};

class DownloadError : public Error {
public:
    DownloadError(DownloadFailure kind, std::string detail, int status = 0, std::uint64_t bytes = 0,
                  std::uint64_t expected = 0);
    DownloadFailure kind() const noexcept { return kind_; }
    const std::string& detail() const noexcept { return detail_; }
    int status() const noexcept { return status_; }
    std::uint64_t bytes() const noexcept { return bytes_; }
    std::uint64_t expected() const noexcept { return expected_; }

private:
    DownloadFailure kind_;
    std::string detail_;
    int status_;
    std::uint64_t bytes_;
    std::uint64_t expected_;
};

struct PartObserver {
    // The server ignored the Range (status), refused it (416), or sent
    // another part (its Content-Range, "" when none came).
    std::function<void(int status)> on_range_ignored;
    std::function<void()> on_range_refused;
    std::function<void(const std::string& content_range, std::uint64_t offset)> on_wrong_part;
    // The answer whose body is written next, and where in the file it starts.
    std::function<void(const net::ResponseHead& head, std::uint64_t write_from)> on_body;
    // After every chunk written: bytes in the file so far (a resumed part's
    // included), the bytes this call received, the expected size.
    std::function<void(std::uint64_t done, std::uint64_t received, std::uint64_t total)> on_chunk;
};

struct PartResult {
    std::uint64_t bytes = 0;            // size of the complete part file
    std::optional<std::string> sha256;  // lower-case hex, when hashed while receiving
    bool requested = false;             // false: the part file was complete already
};

PartResult download_to_part(const PartDownload& job, const runtime::CancelToken& stop, const PartObserver& observer = {});

}  // namespace velquor::file_download
