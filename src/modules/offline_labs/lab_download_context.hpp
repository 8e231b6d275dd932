#pragma once
// What the file downloads of one run share, and one file's job.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "modules/offline_labs/offline_labs.hpp"
#include "net/http_client.hpp"
#include "runtime/cancel_token.hpp"
#include "runtime/runtime.hpp"
#include "shell/app_handle.hpp"
#include "util/unique_fd.hpp"

namespace velquor::offline_labs {

struct LabDownloadContext {
    LabDownloadContext(shell::AppHandle handle, OfflineLabs& state) : app(std::move(handle)), labs(state) {}

    shell::AppHandle app;
    OfflineLabs& labs;
    std::unique_ptr<net::HttpClient> client;
    std::int64_t lab_id = 0;
    std::filesystem::path staging;
    // Held for the whole run: another instance starting meanwhile leaves the
    // staging folder alone (util/writer_lock.hpp).
    UniqueFd staging_lock;
    std::filesystem::path installed;
    std::shared_ptr<const LabIndex> previous;
    std::uint64_t total_files = 0;
    std::uint64_t total_bytes = 0;
    // Files finish on several threads at once; both counts move together and
    // their event goes out under this lock, so progress never runs backwards.
    std::mutex progress_mutex;
    std::uint64_t done_files = 0;
    std::uint64_t done_bytes = 0;
    // Raised when a file fails: the requests still in flight are dropped.
    runtime::CancelToken stop;
};

struct LabFileJob {
    std::string path;
    std::string url;
    std::optional<std::string> md5;
    std::uint64_t size = 0;
    std::string blob;          // lab_blob_name(path)
    std::string expected_md5;  // md5 in lower case; empty: not checked
};

LabFileJob make_lab_file_job(const PackageFile& file);

// Fetches (or reuses) one file, seals it into the staging folder and sends
// the progress event. Throws velquor::Error with the file's failure text.
std::pair<std::string, StoredFile> download_lab_file(const LabFileJob& job, LabDownloadContext& ctx);

using LabFileResult = std::pair<std::string, StoredFile>;

// Runs download_lab_file for the files in listing order, at most
// kFilesInFlight at a time on the blocking pool, and gives the results in
// the order they ended. The first failure stops the rest (requests in flight
// dropped, no further file started) and is rethrown once all have stopped.
runtime::Task<std::vector<LabFileResult>> gather_lab_files(runtime::Runtime& rt, LabDownloadContext& ctx,
                                                           const std::vector<PackageFile>& files);

}  // namespace velquor::offline_labs
