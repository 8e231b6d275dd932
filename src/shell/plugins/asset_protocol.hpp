#pragma once
// The shell's "asset:" scheme: local files for the page, within the asset
// scope only. The address is "asset://localhost/" followed by the file's
// absolute path, percent-encoded (the form the front end's file-source
// conversion makes). Reading only (GET, HEAD); a single byte range is
// honoured, for media.
//
//   config::PathScope scope(security.asset_scope, app.data_dir());
//   ipc::SchemeResponse answer = answer_asset_protocol(scope, request);
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "config/path_scope.hpp"
#include "ipc/uri_scheme.hpp"

namespace velquor::shell::plugins {

inline constexpr std::string_view kAssetScheme = "asset";

// The file an address names: what follows "asset://localhost/",
// percent-decoded, without query or fragment. Empty when it names none.
std::filesystem::path asset_protocol_path(std::string_view uri);

// 200 or 206 with the bytes; 403 outside the scope (or a path that is not
// absolute); 404 for a missing file or one that is not a regular file; 405
// for other methods; 416 for a range past the end.
ipc::SchemeResponse answer_asset_protocol(const config::PathScope& scope, const ipc::SchemeRequest& request);

}  // namespace velquor::shell::plugins
