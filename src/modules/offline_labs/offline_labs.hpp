#pragma once
// The offline labs: lab packages stored sealed under the data folder and
// served to the lab frames.
//
// Layout: <data>/offline_labs_v2/<id>/index.bin (the sealed LabIndex) and one
// sealed file per lab file, named lab_blob_name(path). A download assembles
// "<id>.staging-<uuid>" beside it; a replaced or removed copy goes through
// "<id>.old-<uuid>". Index sealed under "mivolab/<id>#index", files under
// "mivolab/<id>/<path>", so a blob moved to another lab or path no longer
// opens.
//
// The operations are blocking and throw velquor::Error whose context is the
// text for the learner. The state is safe to use from many threads.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "modules/offline_keys/key_cell.hpp"
#include "modules/offline_keys/sealed_file_read.hpp"
#include "modules/offline_labs/lab_records.hpp"
#include "net/http_client.hpp"
#include "platform/credential_store.hpp"

namespace velquor::offline_labs {

// The download client: 20 s to connect, 300 s per file, redirects to https
// only, the system's trust roots.
net::ClientSettings lab_download_client_settings();

struct LabsOptions {
    std::shared_ptr<platform::CredentialStore> credentials;  // null: the desktop's store
    net::ClientSettings download_client = lab_download_client_settings();
};

// The managed state `labs`. Building it creates no folder and loads no key.
class OfflineLabs {
public:
    OfflineLabs(std::filesystem::path app_data, LabsOptions options);
    OfflineLabs(const OfflineLabs&) = delete;
    OfflineLabs& operator=(const OfflineLabs&) = delete;

    const std::filesystem::path& root() const noexcept { return root_; }
    const std::filesystem::path& app_data() const noexcept { return app_data_; }
    offline_keys::KeyCell& cipher() noexcept { return cipher_; }
    const net::ClientSettings& download_client() const noexcept { return download_client_; }

    // Index cache; each call holds the lock for one map operation.
    std::shared_ptr<const LabIndex> cached_index(std::int64_t id) const;
    void cache_index(std::int64_t id, std::shared_ptr<const LabIndex> index);
    void forget_index(std::int64_t id);

    // Labs whose download runs. mark answers false when the id is there.
    bool mark_downloading(std::int64_t id);
    void release_downloading(std::int64_t id);
    bool is_downloading(std::int64_t id) const;

private:
    std::filesystem::path app_data_;
    std::filesystem::path root_;
    std::shared_ptr<platform::CredentialStore> credentials_;
    net::ClientSettings download_client_;
    offline_keys::KeyCell cipher_;
    mutable std::mutex cache_mutex_;
    std::unordered_map<std::int64_t, std::shared_ptr<const LabIndex>> index_cache_;
    mutable std::mutex downloading_mutex_;
    std::unordered_set<std::int64_t> downloading_;
};

// Builds the state and clears what an interrupted download or removal left
// under the root ("*.staging-*", "*.old-*" folders) and the folder of the
// earlier layout ("offline_labs"). Never fails.
std::shared_ptr<OfflineLabs> init_offline_labs(const std::filesystem::path& app_data);
std::shared_ptr<OfflineLabs> init_offline_labs(const std::filesystem::path& app_data, LabsOptions options);

// Ids of the lab folders under the root, in listing order ("007" and "+7"
// count as 7; the lab is always looked up under its canonical name).
std::vector<std::int64_t> list_lab_ids(const OfflineLabs& labs);

std::vector<std::uint8_t> open_lab_blob(OfflineLabs& labs, std::string_view associated,
                                        std::span<const std::uint8_t> sealed);
std::vector<std::uint8_t> seal_lab_blob(OfflineLabs& labs, std::string_view associated,
                                        std::span<const std::uint8_t> plain);
// The same where the bytes lie: nonce room | plaintext | tag room.
void seal_lab_blob_in_place(OfflineLabs& labs, std::string_view associated, std::span<std::uint8_t> sealed);
// Reads a sealed lab file and opens it where it was read (see
// offline_keys::read_and_open_sealed_file): the errno of reading, or 0;
// throws when it does not open.
int read_lab_file(OfflineLabs& labs, const std::filesystem::path& blob, std::string_view associated,
                  offline_keys::SealedParts& parts);

std::string lab_file_aad(std::int64_t lab_id, std::string_view path);
// SHA-256 of the path in hex followed by ".bin"; the same in every lab.
std::string lab_blob_name(std::string_view path);
// A path within a lab: relative, "/"-separated, no empty, "." or ".."
// segment, no backslash or NUL. Only ever a key, never a path on disk.
bool is_safe_lab_path(std::string_view path);

// The lab's index from the cache or from disk, or none when the lab is not
// installed or its index cannot be read (logged).
std::shared_ptr<const LabIndex> load_lab_index(OfflineLabs& labs, std::int64_t id);

LabSummary lab_summary(const LabIndex& index);

// Installed labs by id. A lab whose index is missing or damaged is removed
// unless its download runs; one that could not be read for another reason
// is left alone and not listed.
std::vector<LabSummary> list_labs(OfflineLabs& labs);

// Fails with "This lab is downloading" while its download runs; a lab that
// is not there is removed already.
void remove_lab(OfflineLabs& labs, std::int64_t id);

// Seals the index into the staging folder and swaps the folder in place of
// the installed copy (put back when the swap fails). The staging folder
// stays the caller's on failure.
LabSummary install_lab(OfflineLabs& labs, const std::filesystem::path& staging, LabIndex index);

}  // namespace velquor::offline_labs
