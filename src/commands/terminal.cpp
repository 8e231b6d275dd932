// Terminal session commands.
#include <memory>
#include <string>
#include <vector>

#include "commands/families.hpp"
#include "modules/pty_terminal/pty_manager.hpp"

namespace velquor::commands {

// Each handler takes the PtyManager as a shared_ptr by value, so the coroutine frame keeps the
// manager alive until the awaited work ends, even if other owners let go. The parameters must stay
// by value: a reference could dangle once the handler suspends.
void register_terminal_commands(shell::Dispatcher& d) {
    using pty_terminal::PtyManager;
    d.add("create_terminal_session",
          [](std::shared_ptr<PtyManager> m) -> runtime::Task<std::string> {
              auto creating = m->create_terminal_session();
              co_return co_await std::move(creating);
          });
    d.add("write_to_terminal",
          [](std::string id, std::string data, std::shared_ptr<PtyManager> m) -> runtime::Task<void> {
              // Both strings are moved into the call, so neither may be read after this line.
              auto writing = m->write_to_terminal(std::move(id), std::move(data));
              co_await std::move(writing);
          });
    d.add("terminate_terminal", [](std::string id, std::shared_ptr<PtyManager> m) -> runtime::Task<void> {
        auto ending = m->terminate_terminal(std::move(id));
        co_await std::move(ending);
    });
    d.add("list_terminal_sessions",
          [](std::shared_ptr<PtyManager> m) -> runtime::Task<std::vector<std::string>> {
              auto listing = m->list_terminal_sessions();
              co_return co_await std::move(listing);
          });
}

}  // namespace velquor::commands
