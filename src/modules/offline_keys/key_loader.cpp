#include "modules/offline_keys/key_loader.hpp"

#include <string>

#include "crypto/random.hpp"
#include "modules/offline_keys/key_file.hpp"
#include "platform/file_lock.hpp"
#include "platform/private_dir.hpp"
#include "util/error.hpp"
#include "util/log/log.hpp"

namespace velquor::offline_keys {
namespace {

// The loader belongs to the labs module; its one line carries that target for
// both areas.
constexpr std::string_view kLogTarget = "app_lib::modules::offline_labs";

SecretBytes make_and_store_key(const std::filesystem::path& key_file, const KeyArea& area,
                               platform::CredentialStore& store) {
    SecretBytes key(kKeyLength);
    crypto::fill_random(key.span());

    if (store.write(area.service, area.user, key.span()).ok) return key;

    // The store would not take it: the key file does instead.
    try {
        write_key_file(key_file, key.span());
    } catch (const Error& e) {
        throw Error(std::string(area.cannot_store_text) + e.full_text());
    }
    return key;
}

// Holds the area's key lock while the store is asked and a missing key is
// made: another instance on the same data folder that also finds no key
// waits here, then finds the one made first instead of making a second that
// would replace it and orphan what the first sealed.
platform::FileLock hold_creation_lock(const std::filesystem::path& key_file, const KeyArea& area) {
    try {
        platform::create_owner_only_dirs(key_file.parent_path());
        return platform::FileLock::hold(platform::lock_file_beside(key_file));
    } catch (const LockBusy&) {
        throw;  // nothing was made: a later call tries again
    } catch (const Error& e) {
        throw Error(std::string(area.cannot_store_text) + e.full_text());
    }
}

}  // namespace

SecretBytes load_or_create_key(const std::filesystem::path& app_data, const KeyArea& area, AreaData data,
                               platform::CredentialStore& store) {
    const std::filesystem::path key_file = app_data / area.key_file_name;
    if (auto key = read_key_file(key_file)) return std::move(*key);

    const platform::FileLock creating = hold_creation_lock(key_file, area);
    // Made by another instance while this one waited for the lock.
    if (auto key = read_key_file(key_file)) return std::move(*key);

    platform::CredentialRead stored = store.read(area.service, area.user);
    switch (stored.outcome) {
        case platform::CredentialRead::Outcome::Secret:
            if (stored.secret.size() != kKeyLength) throw Error(std::string(kMalformedKeyText));
            return std::move(stored.secret);

        case platform::CredentialRead::Outcome::NoEntry:
            if (data.entries) {
                log::warn(kLogTarget, "[offline store] encryption key missing; existing data is unreadable");
            }
            break;

        case platform::CredentialRead::Outcome::Failure:
            // Making a key now would leave the area's data unreadable.
            if (data.sealed) throw Error(std::string(kStoreUnavailableText) + stored.failure);
            break;
    }
    return make_and_store_key(key_file, area, store);
}

}  // namespace velquor::offline_keys
