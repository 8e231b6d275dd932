// Credential store over libsecret (the freedesktop Secret Service).
// Entries use a schema of our own with two string attributes, "service" and
// "user"; the secret is stored as raw bytes.
#include <libsecret/secret.h>

#include <string>

#include "platform/credential_store.hpp"

namespace velquor::platform {
namespace {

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

class SecretServiceStore final : public CredentialStore {
public:
    CredentialRead read(std::string_view service, std::string_view user) override {
        const std::string s(service), u(user);
        GError* error = nullptr;
        SecretValue* value = secret_password_lookup_binary_sync(
            velquor_schema(), nullptr, &error, "service", s.c_str(), "user", u.c_str(), nullptr);
        if (error != nullptr) {
            if (value != nullptr) secret_value_unref(value);
            return CredentialRead::failed(take_error_text(error));
        }
        if (value == nullptr) return CredentialRead::missing();
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        SecretBytes secret(std::span<const std::uint8_t>(
            reinterpret_cast<const std::uint8_t*>(bytes), length));
        secret_value_unref(value);  // libsecret keeps values in its own secure memory
        return CredentialRead::found(std::move(secret));
    }

    CredentialWrite write(std::string_view service, std::string_view user,
                          std::span<const std::uint8_t> secret) override {
        const std::string s(service), u(user);
        const std::string label = s + " (" + u + ")";
        SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                              static_cast<gssize>(secret.size()),
                                              "application/octet-stream");
        GError* error = nullptr;
        const gboolean stored = secret_password_store_binary_sync(
            velquor_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error,
            "service", s.c_str(), "user", u.c_str(), nullptr);
        secret_value_unref(value);
        if (!stored || error != nullptr) return CredentialWrite::failed(take_error_text(error));
        return CredentialWrite::done();
    }
};

}  // namespace

std::shared_ptr<CredentialStore> make_system_credential_store() {
    return std::make_shared<SecretServiceStore>();
}

}  // namespace velquor::platform
