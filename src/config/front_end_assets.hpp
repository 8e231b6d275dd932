#pragma once
// The embedded front end as the shell sees it: every file of the front-end
// folder by key ("/index.html"), brotli-compressed, with the policy hash
// sources of its scripts and pages. Read-only after construction: any thread
// may look up at the same time without locks.
//
//   config::FrontEndAssets assets(config::embedded_front_end_table());
//   if (auto bytes = assets.get("/index.html")) serve(*bytes);
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "config/asset_table_data.hpp"
#include "config/hash_source.hpp"
#include "config/window_icon.hpp"
#include "util/byte_buffer.hpp"

namespace velquor::config {

struct StoredAsset {
    std::string_view key;
    std::span<const std::uint8_t> stored;  // still compressed
};

class FrontEndAssets {
public:
    // An empty front end.
    FrontEndAssets() noexcept;
    // Keeps a reference; the table must outlive this record. Does no work.
    explicit FrontEndAssets(const AssetTableData& table) noexcept : table_(&table) {}

    // The file's bytes, decompressed into a new buffer; nothing when the key
    // is not in the table or its stored stream does not decompress.
    std::optional<ByteBuffer> get(std::string_view key) const;

    // Every key with its stored bytes, in table order.
    std::vector<StoredAsset> enumerate() const;

    // The script hash list, then the page's own list (nothing more when the
    // page has no entry).
    std::vector<HashSource> page_hashes(std::string_view page_key) const;

    // The default window icon (32 x 32 RGBA, 4,096 bytes).
    WindowIcon default_icon() const noexcept;

private:
    // The row the key's perfect hash picks, when it holds that key: the
    // assets and the pages are looked up alike.
    template <typename Row>
    const Row* find(std::span<const Row> rows, std::span<const Displacement> displacements,
                    std::string_view key) const noexcept;
    std::string_view text(BlobRange r) const noexcept;
    HashSource hash(std::uint32_t ref) const noexcept;

    const AssetTableData* table_;
};

}  // namespace velquor::config
