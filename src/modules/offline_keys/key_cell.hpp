#pragma once
// The key cell of one storage area: empty until the first seal or open of the
// area asks for the cipher, then, for the rest of the process, either the
// AES-256-GCM cipher built from the area's key or the failure text of the
// key load. Concurrent first asks wait for the one load. A load that found
// another instance busy making the key (LockBusy) is not kept: it fails that
// call only.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "crypto/aes_gcm.hpp"
#include "util/secret_bytes.hpp"

namespace velquor::offline_keys {

class KeyCell {
public:
    // Gives the area's key or throws velquor::Error with the failure text
    // (usually a call of load_or_create_key). Runs until a load ends with a
    // key or a failure other than LockBusy.
    using Loader = std::function<SecretBytes()>;

    explicit KeyCell(Loader loader);
    KeyCell(const KeyCell&) = delete;
    KeyCell& operator=(const KeyCell&) = delete;
    ~KeyCell();

    // The cipher, loading the key on the first call. Throws velquor::Error
    // carrying a copy of the kept failure text when the load failed.
    const crypto::AesGcm& cipher();

    // Whether a load has run (for callers that must not trigger one).
    bool filled() const noexcept;

private:
    const crypto::AesGcm& kept() const;

    Loader loader_;
    std::mutex load_mutex_;
    std::unique_ptr<crypto::AesGcm> cipher_;
    std::string failure_;
    std::atomic<bool> filled_{false};
};

}  // namespace velquor::offline_keys
