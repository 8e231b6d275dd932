/*
 * Looks up assets and pages in the embedded table through one shared perfect-hash search, then
 * decompresses the asset or gathers the page's hash sources. Keys, hash texts, stored bytes and
 * icon pixels are handed out as views into the table's blob, so they are valid only as long as the
 * table. Decompressed files are new buffers.
 */
#include "config/front_end_assets.hpp"

#include <cstring>

#include "config/asset_key_hash.hpp"
#include "config/detail/brotli_stream.hpp"

namespace velquor::config {
namespace {

// Gives a default-made object a table to point at, so table_ needs no null test; its zero counts
// make every lookup come back empty.
constexpr AssetTableData kEmptyTable{};

}  // namespace

FrontEndAssets::FrontEndAssets() noexcept : table_(&kEmptyTable) {}

std::string_view FrontEndAssets::text(BlobRange r) const noexcept {
    return {reinterpret_cast<const char*>(table_->blob + r.offset), static_cast<std::size_t>(r.size)};
}

template <typename Row>
const Row* FrontEndAssets::find(std::span<const Row> rows, std::span<const Displacement> displacements,
                                std::string_view key) const noexcept {
    if (rows.empty() || displacements.empty()) return nullptr;
    const auto slot = perfect_hash_slot(hash_asset_key(table_->hash_key, key), displacements,
                                        static_cast<std::uint32_t>(rows.size()));
    // The slot is used unchecked, so it must be below the row count given to perfect_hash_slot.
    const Row& row = rows[slot];
    // A key that is not in the table still hashes to some slot, so only this comparison tells a
    // hit from a miss.
    return text(row.key) == key ? &row : nullptr;
}

std::optional<ByteBuffer> FrontEndAssets::get(std::string_view key) const {
    const auto& t = *table_;
    const AssetRow* row =
        find(std::span(t.assets, t.asset_count), std::span(t.asset_displacements, t.asset_displacement_count), key);
    if (!row) return std::nullopt;
    // Nothing is cached: each call decompresses again.
    return detail::brotli_decompress({table_->blob + row->stored.offset, static_cast<std::size_t>(row->stored.size)});
}

std::vector<StoredAsset> FrontEndAssets::enumerate() const {
    std::vector<StoredAsset> all;
    all.reserve(table_->asset_count);
    for (std::uint32_t i = 0; i < table_->asset_count; ++i) {
        const AssetRow& row = table_->assets[i];
        all.push_back({text(row.key), {table_->blob + row.stored.offset, static_cast<std::size_t>(row.stored.size)}});
    }
    return all;
}

HashSource FrontEndAssets::hash(std::uint32_t ref) const noexcept {
    const HashRow& row = table_->hashes[ref];
    return {static_cast<HashKind>(row.kind), text(row.text)};
}

std::vector<HashSource> FrontEndAssets::page_hashes(std::string_view page_key) const {
    const auto& t = *table_;
    const PageRow* page =
        find(std::span(t.pages, t.page_count), std::span(t.page_displacements, t.page_displacement_count), page_key);
    std::vector<HashSource> out;
    out.reserve(table_->script_hash_ref_count + (page ? page->count : 0));
    for (std::uint32_t i = 0; i < table_->script_hash_ref_count; ++i) out.push_back(hash(table_->script_hash_refs[i]));
    if (page) {
        // Two steps: first and count select entries of page_hash_refs, and those entries index
        // hashes. With first 3 and count 2, entries 3 and 4 are read.
        for (std::uint32_t i = 0; i < page->count; ++i) out.push_back(hash(table_->page_hash_refs[page->first + i]));
    }
    return out;
}

WindowIcon FrontEndAssets::default_icon() const noexcept {
    // An empty table has a null blob, so no pixel pointer is formed without an icon.
    if (table_->icon_rgba.size == 0) return WindowIcon{0, 0, {}};
    return WindowIcon{32, 32, {table_->blob + table_->icon_rgba.offset, static_cast<std::size_t>(table_->icon_rgba.size)}};
}

}  // namespace velquor::config
