#pragma once
// The command dispatcher: finds a front-end command by its exact name, takes
// its parameters in table order (front-end arguments through the JSON kit,
// managed states from the state table, the application handle), runs its
// body and answers once.
//
// Adding a command body (in the family's file under commands/):
//
//   void register_labs_commands(shell::Dispatcher& d) {
//       d.add("offline_lab_remove", [](std::shared_ptr<OfflineLabs> labs, std::int64_t lab_id) {
//           labs->remove_lab(lab_id);                 // returns nothing: answers null
//       });
//       d.add("offline_lab_download",
//             [](shell::AppHandle app, std::shared_ptr<OfflineLabs> labs, LabPackage package)
//                 -> runtime::Task<LabSummary> { co_return co_await offline_lab_download(app, labs, package); });
//   }
//
// The body's parameters follow the command's row in the table, one for one:
// std::shared_ptr<State> for a state, shell::AppHandle for "app"/"appHandle",
// and for arguments std::string (text), std::optional<std::string>,
// std::int64_t, std::uint64_t, std::optional<bool>, json::Value,
// std::vector<X>, std::map<std::string, X> or a record with a json_record
// description (its name must be the row's record name). The result is any
// type the JSON kit writes, void (null), JsonText (JSON already written) or
// ByteBody (raw bytes). A
// synchronous command's body returns its result; an asynchronous one may
// return runtime::Task<R> or a plain result (run inside the task). A body
// fails by throwing; the answer is the failure's text. add() refuses a body
// that does not fit its row (std::logic_error), so a mismatch shows at start.
//
// A command without a body is not known: it answers "Command <name> not
// found" like any other name.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <span>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "ipc/access_policy.hpp"
#include "shell/app_handle.hpp"
#include "ipc/call.hpp"
#include "shell/command_decl.hpp"
#include "shell/detail/command_binding.hpp"

namespace velquor::shell {

class Dispatcher {
public:
    Dispatcher(AppHandle app, std::span<const CommandDecl> table, ipc::AccessPolicy policy = {});

    template <typename F>
    void add(std::string_view name, F body);

    // True when the name is a command with a body: the call is then answered
    // through call.respond, at once for a synchronous command, from its task
    // for an asynchronous one. Synchronous commands run on the caller's
    // thread, one at a time, so two are answered in the order they came. False for any other name; the call is not
    // answered, nor taken from, and the door answers
    // command_not_found_text(name).
    bool dispatch(ipc::Call&& call);

    using SyncRun = std::function<ipc::Answer(detail::Invocation&)>;
    using AsyncRun = std::function<runtime::Task<ipc::Answer>(detail::Invocation)>;

    // A command with a body. One found stays valid as long as the
    // dispatcher: bodies are only ever added.
    struct Command {
        const CommandDecl* decl;
        SyncRun sync;
        AsyncRun async;

        // Answered before dispatch returns, on the calling thread.
        bool answered_at_once() const { return decl->mode == CommandMode::Sync; }
    };

    // The command of that name, or null when it has no body.
    const Command* find(std::string_view name) const;
    // Answers the call as dispatch(call) does, for a command found above. A
    // synchronous command (and any refused call) is answered before this
    // returns, on this thread.
    void dispatch(const Command& command, ipc::Call&& call);

    bool has_body(std::string_view name) const;
    const AppHandle& app() const { return app_; }
    ipc::AccessPolicy& policy() { return policy_; }

private:
    const CommandDecl& row(std::string_view name) const;
    void check_fits(const CommandDecl& decl, const std::vector<detail::ParamShape>& shapes);
    void insert(Command command);
    void spawn_async(const Command& command, ipc::Call call);
    static ipc::Answer answer_sync(const SyncRun& run, detail::Invocation& inv);

    AppHandle app_;
    std::span<const CommandDecl> table_;
    ipc::AccessPolicy policy_;
    std::vector<Command> entries_;  // in the order added; never beyond the table's size
    // Open-addressed table of positions in entries_, by name hash: at least
    // twice the command table's size, so that a lookup probes once or twice.
    std::vector<std::uint32_t> slots_;
    std::vector<std::pair<std::string_view, std::type_index>> state_types_;
};

template <typename F>
void Dispatcher::add(std::string_view name, F body) {
    using S = detail::Signature<F>;
    const CommandDecl& decl = row(name);
    check_fits(decl, detail::param_shapes(typename S::args{}));
    Command entry{&decl, {}, {}};
    if (decl.mode == CommandMode::Sync) {
        if constexpr (detail::is_task<typename S::result>::value) {
            throw std::logic_error("command " + std::string(name) + " is synchronous but its body is a task");
        } else {
            entry.sync = [body = std::move(body), params = decl.params()](detail::Invocation& inv) mutable {
                return detail::run_sync(body, inv, params);
            };
        }
    } else {
        entry.async = [body = std::move(body), params = decl.params()](detail::Invocation inv) {
            return detail::run_async(body, std::move(inv), params);
        };
    }
    insert(std::move(entry));
}

}  // namespace velquor::shell
