#pragma once
// Downloading a lab package from the listing the front end sends: the files
// are fetched over https (four at a time), checked against the listed size
// and MD5, sealed into a staging folder beside the installed labs and
// swapped in by install_lab. Files unchanged since the installed copy are
// copied from it instead of fetched. "offline-lab-progress" goes out after
// each file. A failed run removes its staging folder and leaves the
// installed copy as it was.
#include <cstdint>
#include <memory>

#include "modules/offline_labs/offline_labs.hpp"
#include "runtime/task.hpp"
#include "shell/app_handle.hpp"

namespace velquor::offline_labs {

inline constexpr std::size_t kMaxLabFiles = 3000;
inline constexpr std::uint64_t kMaxLabBytes = 524'288'000;  // 500 MiB
inline constexpr std::size_t kFilesInFlight = 4;

// Throws velquor::Error with the first failure in the listing's order.
void validate_lab_package(const LabPackage& package);

// The mark that a lab's download runs; released when the guard goes.
class LabDownloadGuard {
public:
    LabDownloadGuard(OfflineLabs& labs, std::int64_t id) noexcept : labs_(&labs), id_(id) {}
    LabDownloadGuard(LabDownloadGuard&& other) noexcept : labs_(other.labs_), id_(other.id_) {
        other.labs_ = nullptr;
    }
    LabDownloadGuard(const LabDownloadGuard&) = delete;
    LabDownloadGuard& operator=(const LabDownloadGuard&) = delete;
    LabDownloadGuard& operator=(LabDownloadGuard&&) = delete;
    ~LabDownloadGuard();

private:
    OfflineLabs* labs_;
    std::int64_t id_;
};

// Throws "This lab is already downloading" when the id is marked already.
LabDownloadGuard mark_lab_downloading(OfflineLabs& labs, std::int64_t id);

// One run; its answer is the installed lab's summary.
runtime::Task<LabSummary> offline_lab_download(shell::AppHandle app, std::shared_ptr<OfflineLabs> labs,
                                               LabPackage package);

}  // namespace velquor::offline_labs
