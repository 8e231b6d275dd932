// Key/value store, theme, image lookups, files as data URLs, Downloads, boot
// report, platform, and the document commands that have no body on this
// platform.
#include <string>

#include "commands/families.hpp"
#include "platform/platform_info.hpp"
#include "util/error.hpp"

namespace velquor::commands {

void register_store_theme_image_file_commands(shell::Dispatcher& d) {
    d.add("get_platform", [] { return std::string(platform::linux_profile().os); });

    // Each decodes its arguments (a bad one is refused as usual) and fails
    // with its fixed text; nothing is read, written or kept.
    d.add("select_directory", []() -> bool { throw Error("Not implemented - needs app context"); });
    d.add("decrypt_pdf", [](std::string, std::string, std::string) -> bool {
        throw Error("PDF decryption not yet implemented");
    });
    d.add("generate_pdf", [](std::string, std::string) -> bool {
        throw Error("PDF generation not yet implemented");
    });
}

}  // namespace velquor::commands
