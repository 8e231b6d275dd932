#pragma once
// The two capabilities the set-up hook adds at run time: they keep the web
// view's file access away from the AI engine's files and from the offline
// placement store, whatever the static capabilities grant.
#include <string_view>

namespace velquor::config {

extern const std::string_view kAiEngineCapability;
extern const std::string_view kPlacementOfflineCapability;

}  // namespace velquor::config
