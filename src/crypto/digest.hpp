#pragma once
// SHA-256 and MD5 over streams and files (OpenSSL). Hex is lower case.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velquor::crypto {

enum class DigestAlgorithm { Sha256, Md5 };

class DigestStream {
public:
    explicit DigestStream(DigestAlgorithm algorithm);
    ~DigestStream();
    DigestStream(DigestStream&&) noexcept;
    DigestStream& operator=(DigestStream&&) noexcept;

    void update(std::span<const std::uint8_t> bytes);
    void update(std::string_view bytes);
    // Ends the stream; a finished stream takes no more input.
    std::vector<std::uint8_t> finish();
    std::string finish_hex();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class Sha256 : public DigestStream {
public:
    Sha256() : DigestStream(DigestAlgorithm::Sha256) {}
};

class Md5 : public DigestStream {
public:
    Md5() : DigestStream(DigestAlgorithm::Md5) {}
};

std::string to_hex(std::span<const std::uint8_t> bytes);

std::string sha256_hex(std::string_view bytes);
std::string md5_hex(std::string_view bytes);

// Reads the file in 1 MiB blocks. Throws Error with the system's text
// ("No such file or directory (os error 2)") when it cannot be read.
std::string file_digest_hex(DigestAlgorithm algorithm, const std::filesystem::path& path);
inline std::string sha256_file_hex(const std::filesystem::path& path) {
    return file_digest_hex(DigestAlgorithm::Sha256, path);
}
inline std::string md5_file_hex(const std::filesystem::path& path) {
    return file_digest_hex(DigestAlgorithm::Md5, path);
}

}  // namespace velquor::crypto
