/*
 * Joins the build's manifest host to a fixed path; the host setting must carry no scheme or
 * trailing slash.
 */
#include "config/ai_manifest_address.hpp"

#include "config/build_settings.hpp"

namespace velquor::config {

std::string ai_manifest_url() {
    return "https://" + std::string(build_settings::kAiManifestHost) + "/ai/velquor/manifest.v2.json";
}

}  // namespace velquor::config
