// One file of a lab download: reused from the installed copy when unchanged,
// else fetched, checked against the listing, sealed and saved.
#include <cctype>
#include <string>

#include "crypto/aes_gcm.hpp"
#include "crypto/digest.hpp"
#include "modules/offline_keys/sealed_file.hpp"
#include "modules/offline_labs/lab_download_context.hpp"
#include "modules/offline_labs/lab_folders.hpp"
#include "modules/offline_labs/lab_texts.hpp"
#include "shell/emit_event.hpp"
#include "util/error.hpp"
#include "util/json/record.hpp"

namespace velquor::offline_labs {
namespace {

// Only A to Z are mapped, so the result does not depend on the locale and bytes above 0x7f pass
// through unchanged.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Tab and 0x20 to 0x7e pass, so CR, LF, NUL and DEL are refused; an empty value passes.
bool is_printable_ascii(std::string_view value) {
    for (const char c : value) {
        const auto b = static_cast<unsigned char>(c);
        if (b != '\t' && (b < 0x20 || b > 0x7e)) return false;
    }
    return true;
}

// An absent header and an unprintable one end alike, as nullopt: the file is still stored, just
// without that value, which serve_lab_file would otherwise send on in its own headers.
std::optional<std::string> printable_header(const net::ResponseHead& head, std::string_view name) {
    std::optional<std::string> value = head.headers.get(name);
    if (!value || !is_printable_ascii(*value)) return std::nullopt;
    return value;
}

[[noreturn]] void fail_file(const LabFileJob& job, std::string_view message) {
    throw Error(job.path + ": " + std::string(message));
}

// The installed copy's blob, when the listing repeats its path, MD5 and size.
std::optional<StoredFile> reuse_installed(const LabFileJob& job, LabDownloadContext& ctx) {
    // Without a listed MD5 an equal size proves nothing about the content, so such a file is
    // fetched again on each run.
    if (!ctx.previous || job.expected_md5.empty()) return std::nullopt;
    const auto it = ctx.previous->files.find(job.path);
    if (it == ctx.previous->files.end()) return std::nullopt;
    const StoredFile& before = it->second;
    if (before.md5 != job.expected_md5 || before.size != job.size) return std::nullopt;
    // Still valid as it is: its associated text names only the lab and the path.
    folders::ReadResult sealed = folders::read_whole_file(ctx.installed / before.blob);
    // From here a failure only means that nothing is reused: download_lab_file then fetches the
    // file, and fetch_and_seal writes to the same staging path with its own error text.
    if (sealed.error != 0) return std::nullopt;
    try {
        folders::write_file_synced(ctx.staging / job.blob, sealed.bytes);
    } catch (const Error&) {
        return std::nullopt;
    }
    StoredFile reused = before;
    // The entry must name the blob just written to staging; the content type and coding stay as
    // recorded when the file was fetched.
    reused.blob = job.blob;
    return reused;
}

// The body is received after room for the nonce and sealed where it lies:
// a large file needs no second buffer of its size.
struct Fetched {
    std::string buffer;  // nonce room | body | (after sealing) tag
    std::optional<std::string> content_type;
    std::optional<std::string> content_encoding;

    // Holds only between the nonce room being put in and the tag being appended: before, the
    // subtraction would wrap, and after, the tag would count as body.
    std::size_t body_size() const { return buffer.size() - crypto::AesGcm::kNonceBytes; }
    std::string_view body() const { return std::string_view(buffer).substr(crypto::AesGcm::kNonceBytes); }
};

Fetched fetch(const LabFileJob& job, LabDownloadContext& ctx) {
    Fetched got;
    // The nonce room goes in first, as body_size() and body() both skip that many bytes.
    got.buffer.assign(crypto::AesGcm::kNonceBytes, '\0');
    net::ResponseHandlers handlers;
    handlers.on_head = [&](const net::ResponseHead& head) {
        if (!head.is_success()) fail_file(job, std::string(texts::kDownloadFailed) + "HTTP " + std::to_string(head.status));
        // A wrong declared length fails before any of the body is kept. A response without a
        // length goes on, and the checks on the received bytes decide.
        if (auto length = head.content_length(); length && *length != job.size) fail_file(job, texts::kSizeMismatch);
        got.content_type = printable_header(head, "content-type");
        got.content_encoding = printable_header(head, "content-encoding");
        // "identity" means that no coding was applied; kept, it would make the file server treat
        // the stored bytes as coded.
        if (got.content_encoding && lower_ascii(*got.content_encoding) == "identity") got.content_encoding.reset();
        got.buffer.reserve(job.size + offline_keys::kSealOverhead);
        return net::Flow::Continue;
    };
    handlers.on_data = [&](std::string_view piece) {
        // Written as a subtraction so that no sum can overflow; it cannot wrap either, as this
        // same check kept the earlier pieces within job.size. With a size of 100 and 90 bytes
        // received, a piece of 10 passes and one of 11 fails.
        if (piece.size() > job.size - got.body_size()) fail_file(job, texts::kLarger);
        got.buffer.append(piece);
        return net::Flow::Continue;
    };
    net::Request request;
    request.url = job.url;
    try {
        ctx.client->send(request, handlers, ctx.stop);
    } catch (const net::HttpError& e) {
        fail_file(job, std::string(texts::kDownloadFailed) + e.context());
    }
    // Too long a body was stopped in on_data, so only a short one is left to catch; past this line
    // the body is exactly job.size bytes.
    if (got.body_size() < job.size) fail_file(job, texts::kSmaller);
    return got;
}

StoredFile fetch_and_seal(const LabFileJob& job, LabDownloadContext& ctx) {
    Fetched got = fetch(job, ctx);
    // Taken before sealing, which overwrites the body. It is stored even when the listing gave no
    // MD5, so that a later listing that names one can still match it in reuse_installed.
    std::string md5 = crypto::md5_hex(got.body());
    if (!job.expected_md5.empty() && md5 != job.expected_md5) throw Error(job.path + std::string(texts::kIntegrity));

    got.buffer.append(crypto::AesGcm::kTagBytes, '\0');
    // The span is made after the append, which may move the buffer.
    const std::span<std::uint8_t> sealed(reinterpret_cast<std::uint8_t*>(got.buffer.data()), got.buffer.size());
    // The lab id and path are bound into the seal, so the blob opens only when the reader passes
    // the same two; serve_lab_file builds the same text from its request.
    seal_lab_blob_in_place(ctx.labs, lab_file_aad(ctx.lab_id, job.path), sealed);
    try {
        folders::write_file_synced(ctx.staging / job.blob, sealed);
    } catch (const Error& e) {
        throw Error(std::string(texts::kCannotSave) + job.path + ": " + e.context());
    }
    return StoredFile{job.blob, job.size, std::move(md5), std::move(got.content_type),
                      std::move(got.content_encoding)};
}

// Reused files count with their full size like fetched ones, so the last event reaches the totals.
// With files of 300 and 500 bytes, the larger ending first, the events say 500 and then 800 of
// 800.
void report_progress(const LabFileJob& job, LabDownloadContext& ctx) {
    std::lock_guard lock(ctx.progress_mutex);
    ctx.done_files += 1;
    ctx.done_bytes += job.size;
    const LabProgress progress{ctx.lab_id, ctx.done_files, ctx.total_files, ctx.done_bytes, ctx.total_bytes};
    try {
        shell::emit_event_to_frontend(ctx.app, texts::kProgressEvent, json::write_value(progress));
    } catch (...) {
        // A progress event that cannot be sent does not stop the download.
    }
}

}  // namespace

LabFileJob make_lab_file_job(const PackageFile& file) {
    LabFileJob job{file.path, file.url, file.md5, file.size, lab_blob_name(file.path), {}};
    if (file.md5) job.expected_md5 = lower_ascii(*file.md5);
    return job;
}

// The count moves only once the blob lies in staging; a throw before that skips the event, so a
// failed file is never reported as done.
std::pair<std::string, StoredFile> download_lab_file(const LabFileJob& job, LabDownloadContext& ctx) {
    std::optional<StoredFile> stored = reuse_installed(job, ctx);
    if (!stored) stored = fetch_and_seal(job, ctx);
    report_progress(job, ctx);
    return {job.path, std::move(*stored)};
}

}  // namespace velquor::offline_labs
