#pragma once
// The configured content security policy: eleven directives naming the
// app's own origins, the asset and lab schemes, and the few outside sites
// the front end embeds.
#include <string>
#include <string_view>

namespace velquor::config {

// Outside origins, each "https://" and a host name.
struct PolicyHosts {
    std::string script_cdn;
    std::string video_main;
    std::string video_static;
    std::string video_images;
    std::string video_embed;  // the privacy-enhanced embedding host
    std::string video_bare;
    std::string payment_checkout;
    std::string maker_site;
};

const PolicyHosts& built_in_policy_hosts();

// The policy text: "name src src; name src; ...;".
std::string render_policy_text(const PolicyHosts& hosts);

}  // namespace velquor::config
