#include "commands/command_table.hpp"

#include <vector>

#include "commands/family_tables.hpp"

namespace velquor::commands {

std::span<const shell::CommandDecl> command_table() {
    static const std::vector<shell::CommandDecl> table = [] {
        std::vector<shell::CommandDecl> all;
        for (auto family : {ai_speech_table(), code_table(), offline_table(), utility_table()})
            all.insert(all.end(), family.begin(), family.end());
        return all;
    }();
    return table;
}

}  // namespace velquor::commands
