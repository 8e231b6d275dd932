#pragma once
// A front-end table made from a folder: the blob and the arrays the
// generated source lays out, also usable in memory (tests, benchmarks).
//
//   auto built = asset_table::build_table("frontend", "config/icons/icon.ico");
//   config::FrontEndAssets assets(built.data());
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "config/asset_table_data.hpp"

namespace velquor::asset_table {

struct BuiltTable {
    std::vector<std::uint8_t> blob;
    std::uint64_t hash_key = 0;
    std::vector<config::Displacement> asset_displacements;
    std::vector<config::AssetRow> assets;  // in slot order
    std::vector<config::Displacement> page_displacements;
    std::vector<config::PageRow> pages;  // in slot order
    std::vector<config::HashRow> hashes;
    std::vector<std::uint32_t> script_hash_refs;
    std::vector<std::uint32_t> page_hash_refs;
    config::BlobRange icon_rgba;

    // What the build saw, for its report.
    std::size_t script_nonces = 0;
    std::size_t style_nonces = 0;
    std::uint64_t source_bytes = 0;

    // Points into this object; valid while it lives unchanged.
    config::AssetTableData data() const;
};

// Walks the folder, compresses every file (on all cores), hashes the
// scripts, rewrites the pages and lays out both maps under one hash key.
// Throws velquor::Error naming the file that failed.
BuiltTable build_table(const std::filesystem::path& front_end, const std::filesystem::path& icon_file);

}  // namespace velquor::asset_table
