/*
 * Builds the block that all copies of the application handle share and answers lookups from it.
 * The constructor checks the required parts once and does not write them again, so later calls
 * dereference the runtime and the sink without a null check. Const methods may still change the
 * shared block, because constness covers only the pointer to it.
 */
#include "shell/app_handle.hpp"

#include <mutex>

#include "util/error.hpp"
#include "util/json/reader.hpp"

namespace velquor::shell {

struct AppHandle::Shared {
    Parts parts;
    StateTable states;
    mutable std::mutex capabilities_mutex;
    std::vector<std::string> capabilities;
    runtime::CancelToken exit;
};

AppHandle::AppHandle(Parts parts) : shared_(std::make_shared<Shared>()) {
    if (!parts.runtime) throw Error("the application needs a runtime");
    if (!parts.events) throw Error("the application needs an event sink");
    // A kept failure is enough to start with; it surfaces at each later folders() call.
    if (!parts.folders && !parts.folders_error) throw Error("the application needs its folders");
    shared_->parts = std::move(parts);
}

StateTable& AppHandle::states() const { return shared_->states; }

runtime::Runtime& AppHandle::runtime() const { return *shared_->parts.runtime; }

EventSink& AppHandle::events() const { return *shared_->parts.events; }

// The fallback pointer is non-null but has an empty owner, so dropping its last copy frees
// nothing.
std::shared_ptr<const Clock> AppHandle::clock() const {
    if (shared_->parts.clock) return shared_->parts.clock;
    // The process-wide system clock is never freed.
    return std::shared_ptr<const Clock>(std::shared_ptr<const Clock>{}, &system_clock());
}

std::shared_ptr<EventSink> AppHandle::event_sink() const { return shared_->parts.events; }
const runtime::CancelToken& AppHandle::exit_token() const { return shared_->exit; }

const platform::AppFolders& AppHandle::folders() const {
    if (!shared_->parts.folders) std::rethrow_exception(shared_->parts.folders_error);
    return *shared_->parts.folders;
}

void AppHandle::add_capability(std::string document) const {
    // Checked before the lock is taken, so a refused document leaves the list unchanged. The
    // original text is stored, not the parsed value.
    if (!json::parse(document).is_object()) throw Error("a capability must be a JSON object");
    std::lock_guard lock(shared_->capabilities_mutex);
    shared_->capabilities.push_back(std::move(document));
}

std::vector<std::string> AppHandle::capabilities() const {
    std::lock_guard lock(shared_->capabilities_mutex);
    // The copy is made while the lock is still held.
    return shared_->capabilities;
}

}  // namespace velquor::shell
