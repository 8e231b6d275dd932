// The busy mark of a running lab download.
#include "modules/offline_labs/lab_download.hpp"
#include "modules/offline_labs/lab_texts.hpp"
#include "util/error.hpp"

namespace velquor::offline_labs {

LabDownloadGuard::~LabDownloadGuard() {
    if (labs_ != nullptr) labs_->release_downloading(id_);
}

LabDownloadGuard mark_lab_downloading(OfflineLabs& labs, std::int64_t id) {
    if (!labs.mark_downloading(id)) throw Error(std::string(texts::kAlreadyDownloading));
    return LabDownloadGuard(labs, id);
}

}  // namespace velquor::offline_labs
