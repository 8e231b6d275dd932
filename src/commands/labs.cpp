// Offline lab commands.
#include <cstdint>
#include <memory>
#include <vector>

#include "commands/families.hpp"
#include "modules/offline_labs/lab_download.hpp"
#include "modules/offline_labs/offline_labs.hpp"

namespace velquor::commands {

// Registers the offline lab commands, which share one OfflineLabs state. Listing and removal
// borrow it for the length of a synchronous call, while the download runs as a task.
void register_labs_commands(shell::Dispatcher& d) {
    using offline_labs::OfflineLabs;
    d.add("offline_lab_list", [](std::shared_ptr<OfflineLabs> labs) -> std::vector<offline_labs::LabSummary> {
        return offline_labs::list_labs(*labs);
    });
    d.add("offline_lab_remove", [](std::shared_ptr<OfflineLabs> labs, std::int64_t lab_id) {
        offline_labs::remove_lab(*labs, lab_id);
    });
    d.add("offline_lab_download", [](shell::AppHandle app, std::shared_ptr<OfflineLabs> labs,
                                     offline_labs::LabPackage package) -> runtime::Task<offline_labs::LabSummary> {
        // The lambda returns before the task need have finished, so the shared pointer is moved in
        // with the package.
        return offline_labs::offline_lab_download(std::move(app), std::move(labs), std::move(package));
    });
}

}  // namespace velquor::commands
