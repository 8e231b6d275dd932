/*
 * Supplies the app's own origins and builds the command caller rule from that same list, so the
 * two agree.
 */
#include "config/app_origins.hpp"

#include "config/window_config.hpp"

namespace velquor::config {

std::vector<std::string> local_origins() {
    return {std::string(kAppSchemeOrigin), std::string(kAppHttpOrigin)};
}

ipc::AccessPolicy command_channel_policy() {
    return ipc::AccessPolicy{std::string(kMainWindowLabel), local_origins()};
}

}  // namespace velquor::config
