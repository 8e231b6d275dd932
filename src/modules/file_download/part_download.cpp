/*
 * Brings the body of a URL into a part file and, when asked, hashes it on the way.
 * download_to_part looks at what is already on disk, picks the offset to resume from and hands it
 * to Transfer, which sends one request. The answer's head decides whether PartWriter is opened and
 * where it starts; body chunks then pass through its buffer and digest, and finish() flushes,
 * syncs and checks the size. A refused range makes run() return nothing, which leads to one more
 * request from 0.
 */
#include "modules/file_download/part_download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "crypto/digest.hpp"
#include "modules/file_download/range_response.hpp"
#include "modules/file_download/regular_file.hpp"
#include "util/fd_io.hpp"
#include "util/os_error.hpp"

namespace velquor::file_download {
namespace fs = std::filesystem;

// The base class is initialised first, so Error reads the text before detail_ takes it over by
// move.
DownloadError::DownloadError(DownloadFailure kind, std::string detail, int status, std::uint64_t bytes,
                             std::uint64_t expected)
    : Error(detail), kind_(kind), detail_(std::move(detail)), status_(status), bytes_(bytes), expected_(expected) {}

namespace {

constexpr std::size_t kWriteBuffer = 1 << 20;

// lstat does not follow a link, so a link or a folder at the path counts as no part, just like a
// missing file, and the caller starts from 0.
std::optional<std::uint64_t> part_size(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

void remove_part(const fs::path& path) noexcept { (void)::unlink(path.c_str()); }

// Visible ASCII and tabs only; anything else counts as no value.
std::optional<std::string> printable(std::optional<std::string> value) {
    if (!value) return std::nullopt;
    for (const char c : *value) {
        const auto b = static_cast<unsigned char>(c);
        if (b != '\t' && (b < 0x20 || b > 0x7e)) return std::nullopt;
    }
    return value;
}

[[noreturn]] void fail(DownloadFailure kind, std::string detail) { throw DownloadError(kind, std::move(detail)); }

// The part file being filled: a 1 MiB write buffer, the running digest.
class PartWriter {
public:
    PartWriter(const PartDownload& job, const runtime::CancelToken& stop) : job_(job), stop_(stop) {}

    // Opens for writing from `offset` (0: a fresh file). A resumed part is
    // hashed from its start first so the digest covers the whole file.
    void open(std::uint64_t offset) {
        // Only the opening is inside the try: DownloadError is itself an Error, so a cancellation
        // thrown by hash_prefix would be turned into Io here.
        try {
            // hash_prefix needs read access to the old bytes, and O_APPEND puts the new ones after
            // them without a seek.
            fd_ = offset > 0 ? open_regular_file(job_.part_path, O_RDWR | O_APPEND)
                             : open_regular_file(job_.part_path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        } catch (const Error& e) {
            fail(DownloadFailure::Io, e.context());
        }
        done_ = offset;
        buffer_.reset(new std::uint8_t[kWriteBuffer]);
        if (job_.sha256) {
            digest_.emplace();
            if (offset > 0) hash_prefix(offset);
        }
    }
    bool is_open() const noexcept { return static_cast<bool>(fd_); }

    void write(std::string_view chunk, const PartObserver& observer) {
        if (stop_.is_cancelled()) {
            flush_quietly();
            fail(DownloadFailure::Cancelled, "cancelled");
        }
        // Checked before the chunk is stored: with 100 bytes expected and 90 done, a chunk of 20
        // would make 110, so the part is deleted.
        if (job_.exact_size && job_.expected_size != 0 && done_ + chunk.size() > job_.expected_size) {
            flush_quietly();
            fd_.reset();
            remove_part(job_.part_path);
            fail(DownloadFailure::TooLarge, "larger than expected");
        }
        // Bytes must reach the file in order, so the buffer is emptied before a chunk that does
        // not fit. With 1,000,000 bytes waiting only 48,576 are free, and a chunk of 65,536 forces
        // a flush.
        if (chunk.size() > kWriteBuffer - used_) {
            if (const int err = flush()) fail(DownloadFailure::WriteFailed, write_failure_text(err));
        }
        // A chunk as large as the whole buffer goes straight to the file. Nothing is waiting at
        // this point, because the check above has flushed any earlier bytes.
        if (chunk.size() >= kWriteBuffer) {
            if (const int err = write_all(fd_.get(), chunk))
                fail(DownloadFailure::WriteFailed, write_failure_text(err));
        } else {
            std::memcpy(buffer_.get() + used_, chunk.data(), chunk.size());
            used_ += chunk.size();
        }
        if (digest_) digest_->update(chunk);
        done_ += chunk.size();
        received_ += chunk.size();
        if (observer.on_chunk) observer.on_chunk(done_, received_, job_.expected_size);
    }

    // Writes out what is buffered; a failure adds nothing (the caller is
    // already failing).
    void flush_quietly() noexcept { (void)flush(); }

    // Called once, after the last chunk, since it closes the descriptor and ends the digest. The
    // size comes from the file itself, not from done_.
    PartResult finish() {
        if (const int err = flush()) fail(DownloadFailure::Io, write_failure_text(err));
        if (::fsync(fd_.get()) != 0) fail(DownloadFailure::Io, last_os_error_text());
        struct stat st {};
        if (::fstat(fd_.get(), &st) != 0) fail(DownloadFailure::Io, last_os_error_text());
        // Closing is checked too, because close can still report a late write error.
        if (fd_.close() != 0) fail(DownloadFailure::Io, last_os_error_text());
        const auto size = static_cast<std::uint64_t>(st.st_size);
        // The short part stays on disk, so a later call can resume from it.
        if (job_.exact_size && job_.expected_size != 0 && size != job_.expected_size)
            throw DownloadError(DownloadFailure::Incomplete, "the download did not finish", 0, size, job_.expected_size);
        PartResult result;
        result.bytes = size;
        result.requested = true;
        if (digest_) result.sha256 = digest_->finish_hex();
        return result;
    }

private:
    // Returns 0 or the error of write_all. The buffer counts as empty even after a failure, so a
    // later flush_quietly cannot append bytes that were already partly written.
    int flush() noexcept {
        if (used_ == 0) return 0;
        const int err = write_all(fd_.get(), std::span<const std::uint8_t>(buffer_.get(), used_));
        used_ = 0;
        return err;
    }
    // Borrows the write buffer, which is still empty while the part is being opened. An offset of
    // 2,500,000 is read as two blocks of 1,048,576 and one of 402,848.
    void hash_prefix(std::uint64_t offset) {
        std::uint64_t at = 0;
        while (at < offset) {
            if (stop_.is_cancelled()) fail(DownloadFailure::Cancelled, "cancelled");
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kWriteBuffer, offset - at));
            const ssize_t n = pread_fully(fd_.get(), std::span(buffer_.get(), want), static_cast<off_t>(at));
            if (n < 0) fail(DownloadFailure::Io, last_os_error_text());
            if (n == 0) fail(DownloadFailure::Io, "the part file shrank while it was read");
            digest_->update(std::span<const std::uint8_t>(buffer_.get(), static_cast<std::size_t>(n)));
            at += static_cast<std::uint64_t>(n);
        }
    }

    const PartDownload& job_;
    const runtime::CancelToken& stop_;
    UniqueFd fd_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t used_ = 0;
    // Includes bytes still in the buffer, so it can run ahead of the file's size on disk by used_.
    std::uint64_t done_ = 0;
    std::uint64_t received_ = 0;
    std::optional<crypto::Sha256> digest_;
};

// Set while the head is handled and acted on once send() has returned. Refused leaves the part
// alone; Restart means it was deleted.
enum class HeadOutcome { Stream, Restart, Refused };

// Keeps references only, so the job, client, token and observer must outlive it. Each run() has
// its own PartWriter, so a second request starts with an empty buffer and a new digest.
class Transfer {
public:
    Transfer(const PartDownload& job, const net::HttpClient& client, const runtime::CancelToken& stop,
             const PartObserver& observer)
        : job_(job), client_(client), stop_(stop), observer_(observer) {}

    // One request from `offset`; `classify` is false for the fresh request
    // after a 416, whose 2xx answer is written from 0 whatever it is.
    std::optional<PartResult> run(std::uint64_t offset, bool classify) {
        PartWriter writer(job_, stop_);
        HeadOutcome outcome = HeadOutcome::Stream;
        int status = 0;
        net::ResponseHandlers handlers;
        handlers.on_head = [&](const net::ResponseHead& head) {
            status = head.status;
            // The second request never yields Restart, so a server that keeps answering 416 ends
            // in HttpStatus instead of a loop.
            if (!classify) {
                if (!head.is_success()) {
                    outcome = HeadOutcome::Refused;
                    return net::Flow::Stop;
                }
                writer.open(0);
                if (observer_.on_body) observer_.on_body(head, 0);
                return net::Flow::Continue;
            }
            const std::optional<std::string> range = printable(head.headers.get("content-range"));
            // An estimated size is withheld, so that a 206 naming a different total is not taken
            // for the wrong part.
            const std::optional<std::uint64_t> total =
                job_.exact_size ? std::optional<std::uint64_t>(job_.expected_size) : std::nullopt;
            const RangeDecision d = classify_range_response(offset, total, head.status, range);
            switch (d.kind) {
                case RangeDecision::Accept:
                    // The server sends the whole file although a range was asked for, so the old
                    // bytes must go before writing starts at 0.
                    if (d.write_from == 0 && offset > 0) {
                        if (observer_.on_range_ignored) observer_.on_range_ignored(head.status);
                        remove_part(job_.part_path);
                    }
                    // Opened before the observer is told, so on_body is not called for a file that
                    // could not be opened.
                    writer.open(d.write_from);
                    if (observer_.on_body) observer_.on_body(head, d.write_from);
                    return net::Flow::Continue;
                case RangeDecision::Restart:
                    if (observer_.on_range_refused) observer_.on_range_refused();
                    remove_part(job_.part_path);
                    outcome = HeadOutcome::Restart;
                    return net::Flow::Stop;
                case RangeDecision::WrongPart:
                    if (observer_.on_wrong_part) observer_.on_wrong_part(range.value_or(""), offset);
                    remove_part(job_.part_path);
                    throw DownloadError(DownloadFailure::WrongPart, "the server sent the wrong part", head.status);
                case RangeDecision::HttpError:
                    outcome = HeadOutcome::Refused;
                    return net::Flow::Stop;
            }
            return net::Flow::Stop;
        };
        handlers.on_data = [&](std::string_view chunk) {
            writer.write(chunk, observer_);
            return net::Flow::Continue;
        };
        net::Request request;
        request.url = job_.url;
        if (offset > 0) request.range_from = offset;
        try {
            client_.send(request, handlers, stop_);
        } catch (const net::HttpError& e) {
            // Saves what has arrived, so the next attempt can resume after it. Before the head is
            // accepted there is no open file to flush to.
            if (writer.is_open()) writer.flush_quietly();
            switch (e.kind()) {
                case net::HttpErrorKind::Cancelled: fail(DownloadFailure::Cancelled, e.context());
                case net::HttpErrorKind::NoAnswer: fail(DownloadFailure::NoAnswer, e.context());
                case net::HttpErrorKind::NoData: fail(DownloadFailure::Stalled, e.context());
                default:
                    // The same client failure means Unreachable before the head has come and
                    // Interrupted after it.
                    fail(e.head_received() ? DownloadFailure::Interrupted : DownloadFailure::Unreachable, e.context());
            }
        }
        // Both outcomes must be handled before finish(), because the writer was not opened for
        // them.
        if (outcome == HeadOutcome::Restart) return std::nullopt;
        if (outcome == HeadOutcome::Refused)
            throw DownloadError(DownloadFailure::HttpStatus, "HTTP " + std::to_string(status), status);
        // A stop raised as the body ended still counts as cancelled; the bytes are kept for a
        // later call.
        if (stop_.is_cancelled()) {
            writer.flush_quietly();
            fail(DownloadFailure::Cancelled, "cancelled");
        }
        return writer.finish();
    }

private:
    const PartDownload& job_;
    const net::HttpClient& client_;
    const runtime::CancelToken& stop_;
    const PartObserver& observer_;
};

}  // namespace

PartResult download_to_part(const PartDownload& job, const runtime::CancelToken& stop, const PartObserver& observer) {
    // Works on a copy: the job's own limits and tick replace whatever its client settings hold.
    net::ClientSettings settings = job.client;
    settings.limits.connect = job.connect_limit;
    settings.limits.total = job.total_limit;
    settings.limits.no_answer = job.silence_limit;
    settings.limits.no_data = job.silence_limit;
    settings.tick = job.tick;
    std::unique_ptr<net::HttpClient> client;
    try {
        client = std::make_unique<net::HttpClient>(std::move(settings));
    } catch (const Error& e) {
        fail(DownloadFailure::Io, e.context());
    }

    std::uint64_t offset = part_size(job.part_path).value_or(0);
    // With 100 bytes expected, a part of 120 cannot be continued and is dropped. With an exact
    // size of 0, meaning unknown, any leftover part is dropped.
    if (job.exact_size && (offset > job.expected_size || (job.expected_size == 0 && offset > 0))) {
        remove_part(job.part_path);
        offset = 0;
    }
    // No request and no hashing happen here: sha256 stays empty even if the job asks for it, so a
    // caller who needs the digest must hash the file itself.
    if (job.expected_size != 0 && offset >= job.expected_size) return PartResult{offset, std::nullopt, false};

    Transfer transfer(job, *client, stop, observer);
    if (auto done = transfer.run(offset, true)) return *done;
    // Without classification run() either returns a result or throws, so the dereference holds.
    return *transfer.run(0, false);
}

}  // namespace velquor::file_download
