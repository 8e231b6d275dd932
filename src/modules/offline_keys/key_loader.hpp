#pragma once
// The 256-bit key of one storage area (labs, vault): from the credential
// store, else from the fallback key file in the data folder, else newly
// made. Shared by the labs and the vault; each area names itself with a
// KeyArea. Blocking (credential-store and file calls on the calling thread).
#include <filesystem>
#include <string_view>

#include "platform/credential_store.hpp"
#include "util/secret_bytes.hpp"

namespace velquor::offline_keys {

struct KeyArea {
    std::string_view service;        // credential-store service
    std::string_view user;           // credential-store user
    std::string_view key_file_name;  // fallback file inside the data folder
    // Start of the failure text when a new key can be stored nowhere; the
    // file system's error text follows.
    std::string_view cannot_store_text;
};

inline constexpr KeyArea kLabsKeyArea{
    "app.velquor.desk.offline-labs", "lab-encryption-key", ".offline_labs.key",
    "Could not store the labs key: "};
inline constexpr KeyArea kVaultKeyArea{
    "app.velquor.desk.placement-offline", "vault-encryption-key", ".placement_offline.key",
    "Could not store the vault key: "};

inline constexpr std::string_view kMalformedKeyText = "The stored encryption key is malformed";
inline constexpr std::string_view kStoreUnavailableText = "The credential store is unavailable: ";

// What the area's folder holds when its key is first needed.
struct AreaData {
    // Any entry at all, bare folders included: a new key made because the
    // store has no entry is then logged as a warning.
    bool entries = false;
    // Sealed data a new key would orphan: a store failure (other than "no
    // entry") with no usable key file then fails the load instead.
    bool sealed = false;
};

// Loads or makes the area's key. A usable key file is the key, whatever the
// store holds: a key file is only ever written when the store could not be
// used, and what was sealed with it must open at the next start even if the
// store answers again by then. Throws velquor::Error whose context is the
// failure text for the learner. A key is never moved or copied to the other
// place.
SecretBytes load_or_create_key(const std::filesystem::path& app_data, const KeyArea& area, AreaData data,
                               platform::CredentialStore& store);

}  // namespace velquor::offline_keys
