#include "commands/command_table.hpp"

#include <array>
#include <cstddef>
#include <span>
#include <utility>

#include "commands/table_ai.hpp"
#include "commands/table_compiler.hpp"
#include "commands/table_filesystem.hpp"
#include "commands/table_labs.hpp"
#include "commands/table_pdf.hpp"
#include "commands/table_placement_offline.hpp"
#include "commands/table_speech.hpp"
#include "commands/table_store_theme_image_file.hpp"
#include "commands/table_terminal.hpp"
#include "commands/table_tests.hpp"

namespace velquor::commands {
namespace {

using shell::CommandDecl;

// The families one after another (each family's rows in table_<family>.hpp,
// its bodies in <family>.cpp), joined while compiling: the table is
// read-only data of the program, never built or copied at start.
template <std::size_t... N>
constexpr auto join(const std::array<CommandDecl, N>&... families) {
    constexpr std::size_t kTotal = (N + ...);
    const std::span<const CommandDecl> parts[] = {families...};
    const auto row = [&](std::size_t at) {
        for (std::span<const CommandDecl> part : parts) {
            if (at < part.size()) return part[at];
            at -= part.size();
        }
        return parts[0][0];  // not reached: every index is below kTotal
    };
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<CommandDecl, kTotal>{row(I)...};
    }(std::make_index_sequence<kTotal>{});
}

constexpr auto kTable = join(tables::ai(), tables::speech(), tables::filesystem(), tables::compiler(),
                              tables::terminal(), tables::placement_offline(), tables::labs(),
                              tables::store_theme_image_file(), tables::tests(), tables::pdf());

}  // namespace

std::span<const CommandDecl> command_table() { return kTable; }

}  // namespace velquor::commands
