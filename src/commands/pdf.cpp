// The offline PDF command.
#include "commands/families.hpp"
#include "modules/offline_pdf/offline_pdf.hpp"

namespace velquor::commands {

void register_pdf_commands(shell::Dispatcher& d) {
    d.add("generate_pdf_offline", [](shell::AppHandle app, std::string html,
                                     std::optional<std::string> file_path) -> runtime::Task<bool> {
        co_await offline_pdf::generate_pdf_offline(std::move(app), std::move(html), std::move(file_path));
        co_return false;  // not reached: the command always fails
    });
}

}  // namespace velquor::commands
