/*
 * Turns a front-end folder and an icon into the blob and index arrays of an asset table. Files are
 * read, hashed or rewritten as their extension asks, and compressed on several threads; once those
 * are joined, one thread does the rest. It finds a hash key that suits both the asset map and the
 * page map, then appends streams, keys, hash texts and icon pixels to the blob, noting each piece
 * as an offset and a length. Work is stored by file index, so the result does not depend on which
 * thread finishes first.
 */
#include "built_table.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "brotli_pack.hpp"
#include "config/hash_source.hpp"
#include "crypto/digest.hpp"
#include "front_end_files.hpp"
#include "ico_image.hpp"
#include "page_rewrite.hpp"
#include "perfect_hash_layout.hpp"
#include "util/base64.hpp"
#include "util/error.hpp"

namespace velquor::asset_table {
namespace {

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error("cannot open " + path.string());
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) throw Error("cannot read " + path.string());
    return bytes;
}

std::string script_hash_source(std::string_view bytes) {
    crypto::Sha256 sha;
    sha.update(bytes);
    auto digest = sha.finish();
    // The single quotes are part of the text: a Content-Security-Policy writes a hash source
    // inside them.
    return "'sha256-" + base64_encode(digest) + "'";
}

// The view borrows the vector's storage, so it must not be used after the vector is changed or
// destroyed.
std::string_view as_text(const std::vector<std::uint8_t>& b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// One file after the work: its stored stream and what it adds to the lists.
struct Packed {
    std::vector<std::uint8_t> stored;
    std::optional<std::string> script_hash;        // ".js" / ".mjs"
    // Unset means the file is not a page. A page without scripts has an empty list here and still
    // gets its row in the page map.
    std::optional<std::vector<std::string>> page;  // ".html": its script hashes
    std::size_t script_nonces = 0, style_nonces = 0;
    // Length as read from disk, before a page is rewritten or anything is compressed.
    std::uint64_t size = 0;
};

Packed pack_file(const FrontEndFile& file) {
    auto bytes = read_bytes(file.path);
    Packed p;
    p.size = bytes.size();
    if (file.key.ends_with(".js") || file.key.ends_with(".mjs")) p.script_hash = script_hash_source(as_text(bytes));
    if (file.key.ends_with(".html")) {
        auto page = rewrite_page(as_text(bytes));
        p.page.emplace();
        // These hashes cover the text inside the script elements. The rewrite only adds to start
        // tags, so they hold for the stored page as well.
        for (const auto& text : page.script_texts) p.page->push_back(script_hash_source(text));
        p.script_nonces = page.script_nonces;
        p.style_nonces = page.style_nonces;
        // From here on bytes holds the rewritten page, so that is what gets compressed. The views
        // of the old content are no longer used.
        bytes.assign(page.text.begin(), page.text.end());
    }
    p.stored = brotli_pack(bytes);
    return p;
}

std::vector<Packed> pack_all(const std::vector<FrontEndFile>& files) {
    // Sized before any thread starts and never resized, so each thread can write its own element
    // without a lock.
    std::vector<Packed> packed(files.size());
    std::atomic<std::size_t> next{0};
    std::mutex failure_mutex;
    std::exception_ptr failure;
    auto work = [&] {
        // fetch_add hands every index to exactly one thread; a thread leaves when its index is
        // past the end.
        for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
            try {
                packed[i] = pack_file(files[i]);
            } catch (...) {
                std::lock_guard lock(failure_mutex);
                // Only the first failure to take the lock is kept, wrapped with the key of its
                // file.
                if (!failure) failure = std::make_exception_ptr(Error(files[i].key, std::current_exception()));
                // Moving the counter to the end stops all threads from taking new files; files
                // already begun still run to completion.
                next = files.size();
            }
        }
    };
    // hardware_concurrency may return 0, which the clamp turns into 1. The calling thread is one
    // of the workers, so 8 means 7 new threads plus this one.
    unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    // After the joins nobody else touches failure or packed, so both are read without the mutex.
    for (auto& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
    return packed;
}

// The range is taken before the insert, so it starts where the new bytes will land. Offsets stay
// right when the blob reallocates, which pointers would not. The bytes must not come from the blob
// itself.
config::BlobRange append(std::vector<std::uint8_t>& blob, std::string_view bytes) {
    config::BlobRange r{blob.size(), bytes.size()};
    blob.insert(blob.end(), bytes.begin(), bytes.end());
    return r;
}

config::BlobRange append(std::vector<std::uint8_t>& blob, const std::vector<std::uint8_t>& bytes) {
    return append(blob, as_text(bytes));
}

// A hash key under which both maps lay out; tried from a fixed start so the
// same folder gives the same table.
std::uint64_t find_layouts(const std::vector<std::string>& asset_keys, const std::vector<std::string>& page_keys,
                           PerfectHashLayout& assets, PerfectHashLayout& pages) {
    std::uint64_t key = 0x76656c71756f7231ULL;
    // Each failed try steps to another key by a fixed formula, wrapping at 64 bits. The table
    // carries a single hash key, so a key that suits only one of the maps is dropped.
    for (int attempt = 0; attempt < 64; ++attempt, key = key * 6364136223846793005ULL + 1442695040888963407ULL) {
        auto a = layout_perfect_hash(asset_keys, key);
        if (!a) continue;
        auto p = layout_perfect_hash(page_keys, key);
        if (!p) continue;
        // The outputs are written only once both layouts exist.
        assets = std::move(*a);
        pages = std::move(*p);
        return key;
    }
    throw Error("no perfect-hash layout found for the front end's keys");
}

}  // namespace

// Lends each array as a pointer with a 32-bit count. The nonce counts and source_bytes are for the
// report and are not passed on.
config::AssetTableData BuiltTable::data() const {
    config::AssetTableData d;
    d.blob = blob.data();
    d.blob_size = blob.size();
    d.hash_key = hash_key;
    d.asset_displacements = asset_displacements.data();
    d.asset_displacement_count = static_cast<std::uint32_t>(asset_displacements.size());
    d.assets = assets.data();
    d.asset_count = static_cast<std::uint32_t>(assets.size());
    d.page_displacements = page_displacements.data();
    d.page_displacement_count = static_cast<std::uint32_t>(page_displacements.size());
    d.pages = pages.data();
    d.page_count = static_cast<std::uint32_t>(pages.size());
    d.hashes = hashes.data();
    d.hash_count = static_cast<std::uint32_t>(hashes.size());
    d.script_hash_refs = script_hash_refs.data();
    d.script_hash_ref_count = static_cast<std::uint32_t>(script_hash_refs.size());
    d.page_hash_refs = page_hash_refs.data();
    d.page_hash_ref_count = static_cast<std::uint32_t>(page_hash_refs.size());
    d.icon_rgba = icon_rgba;
    return d;
}

BuiltTable build_table(const std::filesystem::path& front_end, const std::filesystem::path& icon_file) {
    // The icon is checked first, so a bad one fails before the slow compression starts.
    auto icon = with_context("icon " + icon_file.string(), [&] { return decode_first_ico_image(read_bytes(icon_file)); });
    if (icon.width != 32 || icon.height != 32) throw Error("icon " + icon_file.string() + ": the first image is not 32 x 32");

    const auto files = list_front_end_files(front_end);
    auto packed = pack_all(files);

    BuiltTable t;
    std::vector<std::string> asset_keys, page_keys;
    std::vector<std::size_t> page_files;
    for (std::size_t i = 0; i < files.size(); ++i) {
        asset_keys.push_back(files[i].key);
        if (packed[i].page) {
            page_keys.push_back(files[i].key);
            // Leads from a page's number back to its file: if files 0 and 1 are a script and a
            // page, page 0 has page_files[0] = 1.
            page_files.push_back(i);
        }
        t.script_nonces += packed[i].script_nonces;
        t.style_nonces += packed[i].style_nonces;
        t.source_bytes += packed[i].size;
    }
    PerfectHashLayout asset_layout, page_layout;
    t.hash_key = find_layouts(asset_keys, page_keys, asset_layout, page_layout);
    t.asset_displacements = asset_layout.displacements;
    t.page_displacements = page_layout.displacements;

    // Stored streams first, in slot order, then keys, hash texts and the icon.
    std::size_t stored_total = 0;
    for (const auto& p : packed) stored_total += p.stored.size();
    // The 64 bytes per file are an allowance for keys and hash texts, not a limit; the blob can
    // still grow.
    t.blob.reserve(stored_total + 64 * files.size() + icon.rgba.size());
    t.assets.resize(files.size());
    std::vector<std::size_t> file_in_slot(files.size());
    // Turns the layout round, from file-to-slot into slot-to-file: slot_of {2, 0, 1} gives
    // file_in_slot {1, 2, 0}.
    for (std::size_t i = 0; i < files.size(); ++i) file_in_slot[asset_layout.slot_of[i]] = i;
    for (std::size_t slot = 0; slot < files.size(); ++slot) {
        t.assets[slot].stored = append(t.blob, packed[file_in_slot[slot]].stored);
        packed[file_in_slot[slot]].stored = {};
    }
    for (std::size_t slot = 0; slot < files.size(); ++slot) t.assets[slot].key = append(t.blob, files[file_in_slot[slot]].key);

    std::map<std::string, std::uint32_t> hash_ref;
    auto ref = [&](const std::string& text) {
        // The candidate index is the current length of hashes. A text seen before keeps its old
        // index and adds nothing to the blob, so two pages with the same script share one row.
        auto [it, fresh] = hash_ref.emplace(text, static_cast<std::uint32_t>(t.hashes.size()));
        if (fresh) t.hashes.push_back({static_cast<std::uint8_t>(config::HashKind::Script), append(t.blob, text)});
        return it->second;
    };
    for (const auto& p : packed) {
        if (p.script_hash) t.script_hash_refs.push_back(ref(*p.script_hash));
    }
    t.pages.resize(page_files.size());
    for (std::size_t k = 0; k < page_files.size(); ++k) {
        auto& row = t.pages[page_layout.slot_of[k]];
        row.key = append(t.blob, files[page_files[k]].key);
        // A page's hashes are a run in page_hash_refs: with 5 entries there already and 2 scripts
        // in the page, first is 5 and count is 2. The run must be finished before the next page
        // starts.
        row.first = static_cast<std::uint32_t>(t.page_hash_refs.size());
        for (const auto& h : *packed[page_files[k]].page) t.page_hash_refs.push_back(ref(h));
        row.count = static_cast<std::uint32_t>(t.page_hash_refs.size()) - row.first;
    }
    t.icon_rgba = append(t.blob, icon.rgba);
    return t;
}

}  // namespace velquor::asset_table
