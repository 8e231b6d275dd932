#include "commands/command_table.hpp"

#include <array>
#include <cstddef>
#include <span>
#include <utility>

#include "commands/table_ai_speech.hpp"
#include "commands/table_code.hpp"
#include "commands/table_offline.hpp"
#include "commands/table_utility.hpp"

namespace velquor::commands {
namespace {

using shell::CommandDecl;

// The families one after another, joined while compiling: the table is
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

constexpr auto kTable = join(tables::ai_speech(), tables::code(), tables::offline(), tables::utility());

}  // namespace

std::span<const CommandDecl> command_table() { return kTable; }

}  // namespace velquor::commands
