#pragma once
// The security settings of the built-in configuration.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/path_scope.hpp"

namespace velquor::config {

struct SecurityConfig {
    std::optional<std::string> csp;      // the configured policy
    std::optional<std::string> dev_csp;  // not set
    bool csp_changes_allowed = true;     // the shell adds nonces and hashes per page
    bool freeze_prototype = false;
    bool expose_global_script_object = false;
    bool isolation = false;  // the page talks to the command channel directly
    // Local files the asset scheme ("asset:", "http://asset.localhost") may serve.
    ScopeEntries asset_scope;
    std::vector<std::string> capabilities;  // identifiers, in order
    std::vector<std::pair<std::string, std::string>> headers;  // extra response headers
};

}  // namespace velquor::config
