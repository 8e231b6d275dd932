#pragma once
// Texts the asset-table tool puts into pages as nonce attributes; each is
// replaced by a fresh nonce whenever the page is served.
#include <string_view>

namespace velquor::config {

inline constexpr std::string_view kScriptNoncePlaceholder = "__VELQUOR_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__VELQUOR_STYLE_NONCE__";

}  // namespace velquor::config
