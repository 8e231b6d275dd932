#pragma once
// The layout of an embedded front-end table, as the asset-table tool writes
// it at build time: one read-only blob (stored assets, keys, hash-source
// texts and the default icon) and small arrays that point into it. Two
// perfect-hash maps (assets by key, page hash lists by page key) share one
// hash key; see asset_key_hash.hpp.
#include <cstdint>

namespace velquor::config {

struct BlobRange {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

struct Displacement {
    std::uint32_t d1 = 0;
    std::uint32_t d2 = 0;
};

struct AssetRow {
    BlobRange key;     // "/relative/path"
    BlobRange stored;  // one complete brotli stream
};

struct HashRow {
    std::uint8_t kind = 0;  // HashKind
    BlobRange text;         // "'sha256-...'"
};

struct PageRow {
    BlobRange key;
    std::uint32_t first = 0;  // into page_hash_refs
    std::uint32_t count = 0;
};

struct AssetTableData {
    const std::uint8_t* blob = nullptr;
    std::uint64_t blob_size = 0;
    std::uint64_t hash_key = 0;

    const Displacement* asset_displacements = nullptr;
    std::uint32_t asset_displacement_count = 0;
    const AssetRow* assets = nullptr;  // in table (slot) order
    std::uint32_t asset_count = 0;

    const Displacement* page_displacements = nullptr;
    std::uint32_t page_displacement_count = 0;
    const PageRow* pages = nullptr;
    std::uint32_t page_count = 0;

    const HashRow* hashes = nullptr;  // distinct hash sources
    std::uint32_t hash_count = 0;
    const std::uint32_t* script_hash_refs = nullptr;  // the script hash list, into hashes
    std::uint32_t script_hash_ref_count = 0;
    const std::uint32_t* page_hash_refs = nullptr;  // every page's list, into hashes
    std::uint32_t page_hash_ref_count = 0;

    BlobRange icon_rgba;  // 32 x 32 RGBA rows from the top
};

}  // namespace velquor::config
