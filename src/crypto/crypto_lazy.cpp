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

VELQUOR_LAZY_FORWARD(kCrypto, EVP_CIPHER_CTX_copy, 2)
VELQUOR_LAZY_FORWARD(kCrypto, EVP_CIPHER_CTX_ctrl, 4)
VELQUOR_LAZY_FORWARD(kCrypto, EVP_CIPHER_CTX_free, 1)
VELQUOR_LAZY_FORWARD(kCrypto, EVP_CIPHER_CTX_new, 0)
VELQUOR_LAZY_FORWARD(kCrypto, EVP_CipherInit_ex, 6)
VELQUOR_LAZY_FORWARD(kCrypto, EVP_DecryptFinal_ex, 3)
VELQUOR_LAZY_FORWARD(kCrypto, EVP_DecryptInit_ex, 5)
VELQUOR_LAZY_FORWARD(kCrypto, EVP_DecryptUpdate, 5)
VELQUOR_LAZY_FORWARD(kCrypto, EVP_Digest, 6)
VELQUOR_LAZY_FORWARD(kCrypto, EVP_DigestFinal_ex, 3)
VELQUOR_LAZY_FORWARD(kCrypto, EVP_DigestInit_ex, 3)
VELQUOR_LAZY_FORWARD(kCrypto, EVP_DigestUpdate, 3)
VELQUOR_LAZY_FORWARD(kCrypto, EVP_DigestVerify, 5)
VELQUOR_LAZY_FORWARD(kCrypto, EVP_DigestVerifyInit, 5)
VELQUOR_LAZY_FORWARD(kCrypto, EVP_EncryptFinal_ex, 3)
VELQUOR_LAZY_FORWARD(kCrypto, EVP_EncryptInit_ex, 5)
VELQUOR_LAZY_FORWARD(kCrypto, EVP_EncryptUpdate, 5)
VELQUOR_LAZY_FORWARD(kCrypto, EVP_MD_CTX_free, 1)
VELQUOR_LAZY_FORWARD(kCrypto, EVP_MD_CTX_new, 0)
VELQUOR_LAZY_FORWARD(kCrypto, EVP_MD_fetch, 3)
VELQUOR_LAZY_FORWARD(kCrypto, EVP_PKEY_free, 1)
VELQUOR_LAZY_FORWARD(kCrypto, EVP_PKEY_new_raw_public_key, 4)
VELQUOR_LAZY_FORWARD(kCrypto, EVP_aes_256_gcm, 0)
VELQUOR_LAZY_FORWARD(kCrypto, EVP_blake2b512, 0)
VELQUOR_LAZY_FORWARD(kCrypto, RAND_bytes, 2)

}  // extern "C"
