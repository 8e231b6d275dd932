#pragma once
// Online-test, cache-file and school-logo commands: all asynchronous, the
// application handle before their arguments. None takes a managed state.
#include <array>

#include "shell/command_decl.hpp"

namespace velquor::commands::tables {

constexpr auto tests() {
    using namespace shell::param;
    using shell::CommandMode;
    using shell::CommandDecl;
    constexpr auto Async = CommandMode::Async;
    return std::to_array<CommandDecl>({
        // online tests
        {"fetch_test_v2", Async, {app(), text("token"), text("userId"), text("serverUrl"), text("domainFlag")}},
        // cache files
        {"save_cache_to_file", Async, {app(), text("key"), text("value")}},
        {"load_cache_from_file", Async, {app(), text("key")}},
        {"delete_cache_file", Async, {app(), text("key")}},
        {"get_all_cache_keys", Async, {app()}},
        // school logos
        {"cache_school_logo", Async, {app(), text("logoUrl"), text("userId")}},
        {"delete_school_logo", Async, {app(), text("userId")}},
    });
}

}  // namespace velquor::commands::tables
