// Credential store over libsecret (the freedesktop Secret Service).
// Entries use a schema of our own with two string attributes, "service" and
// "user"; the secret is stored as raw bytes.
//
// A locked collection must read as a failure, never as "no entry": the
// callers make a new key on "no entry", which would orphan everything sealed
// with the key the locked collection still holds. So a read searches itself
// instead of using secret_password_lookup (which answers "nothing" both for
// an absent entry and for one whose unlock prompt was dismissed).
#include <libsecret/secret.h>

#include <string>

#include "platform/credential_store.hpp"

namespace velquor::platform {
namespace {

constexpr const char* kLockedText = "the keyring is locked";

const SecretSchema* velquor_schema() {
    static const SecretSchema schema = {
        "app.velquor.desk.Credential",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
    };
    return &schema;
}

std::string take_error_text(GError* error) {
    std::string text = (error != nullptr && error->message != nullptr)
                           ? std::string(error->message)
                           : std::string("the credential store gave no reason");
    if (error != nullptr) g_error_free(error);
    return text;
}

// Owning handles for the GLib objects of one call.
struct ServiceRef {
    SecretService* p = nullptr;
    ~ServiceRef() { if (p != nullptr) g_object_unref(p); }
};
struct ItemList {
    GList* p = nullptr;
    ~ItemList() { g_list_free_full(p, g_object_unref); }
};
struct Attributes {
    GHashTable* p = g_hash_table_new(g_str_hash, g_str_equal);
    ~Attributes() { g_hash_table_unref(p); }
};
struct Value {
    SecretValue* p = nullptr;
    ~Value() { if (p != nullptr) secret_value_unref(p); }
};

// A service of its own for each call rather than libsecret's shared one:
// the shared proxies keep the collections' "Locked" as first seen, since no
// main loop runs here to deliver their changes.
bool open_service(ServiceRef& service, SecretServiceFlags flags, std::string& failure) {
    GError* error = nullptr;
    service.p = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, flags, nullptr, &error);
    if (service.p == nullptr || error != nullptr) {
        failure = take_error_text(error);
        return false;
    }
    return true;
}

bool any_collection_locked(SecretService* service) {
    GList* collections = secret_service_get_collections(service);
    bool locked = false;
    for (GList* l = collections; l != nullptr; l = l->next) {
        if (secret_collection_get_locked(SECRET_COLLECTION(l->data))) locked = true;
    }
    g_list_free_full(collections, g_object_unref);
    return locked;
}

class SecretServiceStore final : public CredentialStore {
public:
    CredentialRead read(std::string_view service_name, std::string_view user) override {
        const std::string s(service_name), u(user);
        std::string failure;
        ServiceRef service;
        if (!open_service(service, static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION |
                                                                   SECRET_SERVICE_LOAD_COLLECTIONS),
                          failure)) {
            return CredentialRead::failed(std::move(failure));
        }

        Attributes attributes;
        g_hash_table_insert(attributes.p, const_cast<char*>("service"), const_cast<char*>(s.c_str()));
        g_hash_table_insert(attributes.p, const_cast<char*>("user"), const_cast<char*>(u.c_str()));
        GError* error = nullptr;
        // Unlocking may show the desktop's prompt; dismissing it leaves the
        // items locked.
        ItemList items{secret_service_search_sync(
            service.p, velquor_schema(), attributes.p,
            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS),
            nullptr, &error)};
        if (error != nullptr) return CredentialRead::failed(take_error_text(error));

        bool locked = false;
        for (GList* l = items.p; l != nullptr; l = l->next) {
            SecretItem* item = SECRET_ITEM(l->data);
            if (secret_item_get_locked(item)) {
                locked = true;
                continue;
            }
            Value value{secret_item_get_secret(item)};
            if (value.p == nullptr) continue;
            gsize length = 0;
            const gchar* bytes = secret_value_get(value.p, &length);
            // libsecret keeps values in its own secure memory; SecretBytes too.
            return CredentialRead::found(
                SecretBytes(std::span(reinterpret_cast<const std::uint8_t*>(bytes), length)));
        }
        if (items.p != nullptr) {
            return CredentialRead::failed(locked ? kLockedText : "the credential store gave no secret");
        }
        // Some services hide the items of a locked collection from searches:
        // with any collection locked, absent cannot be told from hidden.
        if (any_collection_locked(service.p)) return CredentialRead::failed(kLockedText);
        return CredentialRead::missing();
    }

    CredentialWrite write(std::string_view service_name, std::string_view user,
                          std::span<const std::uint8_t> secret) override {
        const std::string s(service_name), u(user);
        const std::string label = s + " (" + u + ")";
        std::string failure;
        ServiceRef service;
        if (!open_service(service, SECRET_SERVICE_OPEN_SESSION, failure)) {
            return CredentialWrite::failed(std::move(failure));
        }
        Attributes attributes;
        g_hash_table_insert(attributes.p, const_cast<char*>("service"), const_cast<char*>(s.c_str()));
        g_hash_table_insert(attributes.p, const_cast<char*>("user"), const_cast<char*>(u.c_str()));
        Value value{secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                     static_cast<gssize>(secret.size()), "application/octet-stream")};
        GError* error = nullptr;
        const gboolean stored =
            secret_service_store_sync(service.p, velquor_schema(), attributes.p, SECRET_COLLECTION_DEFAULT,
                                      label.c_str(), value.p, nullptr, &error);
        if (!stored || error != nullptr) return CredentialWrite::failed(take_error_text(error));
        return CredentialWrite::done();
    }
};

}  // namespace

std::shared_ptr<CredentialStore> make_system_credential_store() {
    return std::make_shared<SecretServiceStore>();
}

}  // namespace velquor::platform
