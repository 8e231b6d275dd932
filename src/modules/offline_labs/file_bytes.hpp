#pragma once
// A whole file's bytes in memory, in a buffer that is not zero-filled first.
// Large buffers are an anonymous mapping advised for huge pages: touching a
// fresh 50 MiB buffer page by page costs more than reading it.
#include <cstddef>
#include <cstdint>
#include <span>

namespace velquor::offline_labs {

class FileBytes {
public:
    FileBytes() noexcept = default;
    // Room for `capacity` bytes, none of them set yet. Throws std::bad_alloc.
    explicit FileBytes(std::size_t capacity);
    FileBytes(FileBytes&& other) noexcept;
    FileBytes& operator=(FileBytes&& other) noexcept;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    ~FileBytes();

    std::uint8_t* data() noexcept { return data_; }
    const std::uint8_t* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }
    std::span<const std::uint8_t> span() const noexcept { return {data_, size_}; }
    operator std::span<const std::uint8_t>() const noexcept { return span(); }

    // The first n bytes (n <= capacity) hold the content.
    void set_size(std::size_t n) noexcept { size_ = n; }
    // Twice the room, the content kept.
    void grow();

private:
    void release() noexcept;

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    bool mapped_ = false;
};

}  // namespace velquor::offline_labs
