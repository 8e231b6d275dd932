#pragma once
// Set-up the labs' tests share: one computer's data folder and credential
// store, and labs installed straight from plain files.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/digest.hpp"
#include "fixtures/deflated.hpp"
#include "fixtures/error_of.hpp"
#include "fixtures/temp_dir.hpp"
#include "modules/offline_labs/lab_folders.hpp"
#include "modules/offline_labs/offline_labs.hpp"
#include "fixtures/credential_store_memory.hpp"
#include "util/error.hpp"

namespace velquor::offline_labs::lab_test {

namespace fs = std::filesystem;

inline constexpr std::string_view kService = "app.velquor.desk.offline-labs";
inline constexpr std::string_view kUser = "lab-encryption-key";

using velquor::testing::error_of;

using velquor::testing::deflated;

inline std::span<const std::uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::string as_text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

struct PlainFile {
    std::string content;
    std::optional<std::string> content_type;
    std::optional<std::string> content_encoding;
};

// A data folder and an in-memory credential store; each start() is one run
// of the app over them.
struct LabMachine {
    velquor::testing::TempDir dir;
    std::shared_ptr<velquor::testing::MemoryCredentialStore> store = std::make_shared<velquor::testing::MemoryCredentialStore>();

    std::shared_ptr<OfflineLabs> start(net::ClientSettings client = lab_download_client_settings()) const {
        return init_offline_labs(dir.path(), LabsOptions{store, std::move(client)});
    }
    fs::path root() const { return dir / "offline_labs_v2"; }
};

// Seals the files into a staging folder and installs them as lab `id`.
inline LabSummary install_plain_lab(OfflineLabs& labs, std::int64_t id, const std::map<std::string, PlainFile>& files,
                                    std::string entry = "index.html") {
    const fs::path staging = labs.root() / (std::to_string(id) + ".staging-test");
    folders::create_folders(staging);
    LabIndex index{id, "Lab " + std::to_string(id), std::move(entry), "2024-05-01", "2024-05-02", {}};
    for (const auto& [path, file] : files) {
        const std::string blob = lab_blob_name(path);
        folders::write_file_synced(staging / blob, seal_lab_blob(labs, lab_file_aad(id, path), as_bytes(file.content)));
        index.files[path] = StoredFile{blob, file.content.size(), crypto::md5_hex(file.content), file.content_type, file.content_encoding};
    }
    return install_lab(labs, staging, std::move(index));
}

}  // namespace velquor::offline_labs::lab_test
