#pragma once
// The handle to the running application. Commands and background tasks keep
// copies of it to reach the managed states, the app's folders, the event
// emitter and the shared runtime. Copies share one application.
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/app_folders.hpp"
#include "runtime/cancel_token.hpp"
#include "shell/event_sink.hpp"
#include "shell/state_table.hpp"
#include "util/clock.hpp"

namespace velquor::runtime {
class Runtime;
}

namespace velquor::shell {

class AppHandle {
public:
    // folders: the resolved folders, or the failure met while resolving them
    // (then every folder lookup fails with it).
    struct Parts {
        runtime::Runtime* runtime = nullptr;
        std::shared_ptr<EventSink> events;
        std::shared_ptr<const platform::AppFolders> folders;
        std::exception_ptr folders_error;
        // The clock the app's time-keeping states read; null: the system's.
        std::shared_ptr<const Clock> clock;
    };

    explicit AppHandle(Parts parts);

    StateTable& states() const;
    template <typename T>
    std::shared_ptr<T> state() const {
        return states().try_get<T>();
    }
    // Registers a managed state; a second value of a type changes nothing.
    template <typename T>
    bool manage(std::shared_ptr<T> value) const {
        return states().manage(std::move(value));
    }

    runtime::Runtime& runtime() const;
    EventSink& events() const;
    std::shared_ptr<const Clock> clock() const;
    // The sink itself, for states that send events for the app's whole life:
    // holding it (not a handle) keeps the state table out of a cycle.
    std::shared_ptr<EventSink> event_sink() const;

    // Raised when the app exits. Long blocking jobs (network transfers)
    // watch it, so the exit is never held up by one of them.
    const runtime::CancelToken& exit_token() const;

    // Throw the resolution failure when the folders could not be resolved.
    const platform::AppFolders& folders() const;
    const std::filesystem::path& data_dir() const { return folders().data_dir; }

    // Capabilities added at run time (JSON documents), in the order added;
    // the door that owns the web view applies them to its access rules.
    // Throws velquor::Error when the document is not a JSON object.
    void add_capability(std::string document) const;
    std::vector<std::string> capabilities() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace velquor::shell
