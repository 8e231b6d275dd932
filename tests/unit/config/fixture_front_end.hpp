#pragma once
// The fixture front end (tests/fixtures/frontend), embedded by the asset-table
// tool exactly as the app's own, and helpers over its files on disk.
#include <filesystem>
#include <string>
#include <string_view>

#include "config/asset_table_data.hpp"
#include "crypto/digest.hpp"
#include "util/base64.hpp"

namespace velquor::testing {

const config::AssetTableData& fixture_front_end_table() noexcept;

inline std::filesystem::path fixture_front_end_dir() { return std::filesystem::path(VELQUOR_FIXTURES_DIR) / "frontend"; }

// "'sha256-<base64>'" of the text.
inline std::string sha256_source(std::string_view text) {
    crypto::Sha256 sha;
    sha.update(text);
    return "'sha256-" + base64_encode(sha.finish()) + "'";
}

}  // namespace velquor::testing
