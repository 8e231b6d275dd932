#pragma once
// Answers the web view's requests to the app's own origin from the embedded
// front end: path fallbacks (P, P.html, P/index.html, index.html), content
// type, the per-page policy header on HTML answers, and the
// "Access-Control-Allow-Origin" header on every answer.
//
//   auto answer = config::answer_asset_request(assets, configuration.security,
//                                              "velquor://localhost/app/course?tab=2");
#include <array>
#include <string>
#include <string_view>

#include "config/app_origins.hpp"
#include "config/front_end_assets.hpp"
#include "config/security_config.hpp"
#include "ipc/uri_scheme.hpp"

namespace velquor::config {

// P: the address's path without query and fragment, one trailing "/"
// dropped, percent-decoded (ill-formed UTF-8 becomes U+FFFD), one leading
// "/" dropped; "index.html" when that leaves nothing.
std::string requested_asset_path(std::string_view uri);

// "/" + candidate, with "\" as a separator too, repeated separators as one
// and "." segments removed.
std::string normalise_asset_key(std::string_view candidate);

// The keys tried for P, in order.
std::array<std::string, 4> asset_key_candidates(std::string_view requested);

ipc::SchemeResponse answer_asset_request(const FrontEndAssets& assets, const SecurityConfig& security,
                                           std::string_view uri, std::string_view origin = kAppOrigin);

}  // namespace velquor::config
