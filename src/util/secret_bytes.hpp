#pragma once
// Bytes that must not linger in memory: key material and the secrets read
// from the credential store. The buffer is overwritten with zeros whenever it
// is released (destruction, assignment, clear). The size is fixed at
// construction so the buffer is never reallocated behind our back.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velquor {

class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t size);  // zero-filled
    explicit SecretBytes(std::span<const std::uint8_t> bytes);
    SecretBytes(const SecretBytes& other);
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(const SecretBytes& other);
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    ~SecretBytes();

    std::uint8_t* data() noexcept { return bytes_.data(); }
    const std::uint8_t* data() const noexcept { return bytes_.data(); }
    std::size_t size() const noexcept { return bytes_.size(); }
    bool empty() const noexcept { return bytes_.empty(); }
    std::span<std::uint8_t> span() noexcept { return bytes_; }
    std::span<const std::uint8_t> span() const noexcept { return bytes_; }

    // Wipes and empties the buffer.
    void clear() noexcept;

    friend bool operator==(const SecretBytes& a, const SecretBytes& b) noexcept;

private:
    std::vector<std::uint8_t> bytes_;
};

// Overwrites a buffer with zeros in a way the compiler may not elide.
void wipe_bytes(void* data, std::size_t size) noexcept;

}  // namespace velquor
