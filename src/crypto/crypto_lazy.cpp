// libcrypto is opened on first use (util/lazy_library.hpp): sealing,
// hashing, signatures and random bytes need it, the start does not. Each
// function the program calls, forwarded (libcurl, when opened, shares it).
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "util/lazy_library.hpp"

namespace {
constexpr const char* kCrypto = "libcrypto.so.3";
}  // namespace

extern "C" {

int EVP_CIPHER_CTX_copy(EVP_CIPHER_CTX* a0, const EVP_CIPHER_CTX* a1) {
    VELQUOR_LAZY(kCrypto, EVP_CIPHER_CTX_copy);
    return real(a0, a1);
}

int EVP_CIPHER_CTX_ctrl(EVP_CIPHER_CTX* a0, int a1, int a2, void* a3) {
    VELQUOR_LAZY(kCrypto, EVP_CIPHER_CTX_ctrl);
    return real(a0, a1, a2, a3);
}

void EVP_CIPHER_CTX_free(EVP_CIPHER_CTX* a0) {
    VELQUOR_LAZY(kCrypto, EVP_CIPHER_CTX_free);
    real(a0);
}

EVP_CIPHER_CTX* EVP_CIPHER_CTX_new(void) {
    VELQUOR_LAZY(kCrypto, EVP_CIPHER_CTX_new);
    return real();
}

int EVP_CipherInit_ex(EVP_CIPHER_CTX* a0, const EVP_CIPHER* a1, ENGINE* a2, const unsigned char* a3,
                      const unsigned char* a4, int a5) {
    VELQUOR_LAZY(kCrypto, EVP_CipherInit_ex);
    return real(a0, a1, a2, a3, a4, a5);
}

int EVP_DecryptFinal_ex(EVP_CIPHER_CTX* a0, unsigned char* a1, int* a2) {
    VELQUOR_LAZY(kCrypto, EVP_DecryptFinal_ex);
    return real(a0, a1, a2);
}

int EVP_DecryptInit_ex(EVP_CIPHER_CTX* a0, const EVP_CIPHER* a1, ENGINE* a2, const unsigned char* a3,
                       const unsigned char* a4) {
    VELQUOR_LAZY(kCrypto, EVP_DecryptInit_ex);
    return real(a0, a1, a2, a3, a4);
}

int EVP_DecryptUpdate(EVP_CIPHER_CTX* a0, unsigned char* a1, int* a2, const unsigned char* a3, int a4) {
    VELQUOR_LAZY(kCrypto, EVP_DecryptUpdate);
    return real(a0, a1, a2, a3, a4);
}

int EVP_Digest(const void* a0, size_t a1, unsigned char* a2, unsigned int* a3, const EVP_MD* a4, ENGINE* a5) {
    VELQUOR_LAZY(kCrypto, EVP_Digest);
    return real(a0, a1, a2, a3, a4, a5);
}

int EVP_DigestFinal_ex(EVP_MD_CTX* a0, unsigned char* a1, unsigned int* a2) {
    VELQUOR_LAZY(kCrypto, EVP_DigestFinal_ex);
    return real(a0, a1, a2);
}

int EVP_DigestInit_ex(EVP_MD_CTX* a0, const EVP_MD* a1, ENGINE* a2) {
    VELQUOR_LAZY(kCrypto, EVP_DigestInit_ex);
    return real(a0, a1, a2);
}

int EVP_DigestUpdate(EVP_MD_CTX* a0, const void* a1, size_t a2) {
    VELQUOR_LAZY(kCrypto, EVP_DigestUpdate);
    return real(a0, a1, a2);
}

int EVP_DigestVerify(EVP_MD_CTX* a0, const unsigned char* a1, size_t a2, const unsigned char* a3, size_t a4) {
    VELQUOR_LAZY(kCrypto, EVP_DigestVerify);
    return real(a0, a1, a2, a3, a4);
}

int EVP_DigestVerifyInit(EVP_MD_CTX* a0, EVP_PKEY_CTX** a1, const EVP_MD* a2, ENGINE* a3, EVP_PKEY* a4) {
    VELQUOR_LAZY(kCrypto, EVP_DigestVerifyInit);
    return real(a0, a1, a2, a3, a4);
}

int EVP_EncryptFinal_ex(EVP_CIPHER_CTX* a0, unsigned char* a1, int* a2) {
    VELQUOR_LAZY(kCrypto, EVP_EncryptFinal_ex);
    return real(a0, a1, a2);
}

int EVP_EncryptInit_ex(EVP_CIPHER_CTX* a0, const EVP_CIPHER* a1, ENGINE* a2, const unsigned char* a3,
                       const unsigned char* a4) {
    VELQUOR_LAZY(kCrypto, EVP_EncryptInit_ex);
    return real(a0, a1, a2, a3, a4);
}

int EVP_EncryptUpdate(EVP_CIPHER_CTX* a0, unsigned char* a1, int* a2, const unsigned char* a3, int a4) {
    VELQUOR_LAZY(kCrypto, EVP_EncryptUpdate);
    return real(a0, a1, a2, a3, a4);
}

void EVP_MD_CTX_free(EVP_MD_CTX* a0) {
    VELQUOR_LAZY(kCrypto, EVP_MD_CTX_free);
    real(a0);
}

EVP_MD_CTX* EVP_MD_CTX_new(void) {
    VELQUOR_LAZY(kCrypto, EVP_MD_CTX_new);
    return real();
}

EVP_MD* EVP_MD_fetch(OSSL_LIB_CTX* a0, const char* a1, const char* a2) {
    VELQUOR_LAZY(kCrypto, EVP_MD_fetch);
    return real(a0, a1, a2);
}

void EVP_PKEY_free(EVP_PKEY* a0) {
    VELQUOR_LAZY(kCrypto, EVP_PKEY_free);
    real(a0);
}

EVP_PKEY* EVP_PKEY_new_raw_public_key(int a0, ENGINE* a1, const unsigned char* a2, size_t a3) {
    VELQUOR_LAZY(kCrypto, EVP_PKEY_new_raw_public_key);
    return real(a0, a1, a2, a3);
}

const EVP_CIPHER* EVP_aes_256_gcm(void) {
    VELQUOR_LAZY(kCrypto, EVP_aes_256_gcm);
    return real();
}

const EVP_MD* EVP_blake2b512(void) {
    VELQUOR_LAZY(kCrypto, EVP_blake2b512);
    return real();
}

int RAND_bytes(unsigned char* a0, int a1) {
    VELQUOR_LAZY(kCrypto, RAND_bytes);
    return real(a0, a1);
}

}  // extern "C"
