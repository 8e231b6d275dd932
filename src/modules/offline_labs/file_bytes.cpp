/*
 * Owns one raw buffer that comes from malloc below 1 MiB and from an anonymous mapping from there
 * on. mapped_ records which, because release() must give the memory back the same way. Moving
 * hands over the pointer and leaves the source empty, so one object at a time frees it.
 */
#include "modules/offline_labs/file_bytes.hpp"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace velquor::offline_labs {
namespace {

constexpr std::size_t kMapFrom = std::size_t{1} << 20;

}  // namespace

FileBytes::FileBytes(std::size_t capacity) {
    if (capacity == 0) return;
    if (capacity >= kMapFrom) {
        void* p = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        // One fault per 2 MiB instead of per 4 KiB page when first written.
        (void)::madvise(p, capacity, MADV_HUGEPAGE);
        data_ = static_cast<std::uint8_t*>(p);
        mapped_ = true;
    } else {
        data_ = static_cast<std::uint8_t*>(std::malloc(capacity));
        if (data_ == nullptr) throw std::bad_alloc();
    }
    // Kept exactly as requested, since release() passes it to munmap as the length.
    capacity_ = capacity;
}

FileBytes::FileBytes(FileBytes&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      mapped_(std::exchange(other.mapped_, false)) {}

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept {
    if (this != &other) {
        // The old buffer goes first, as its pointer is overwritten next; the self-check above
        // keeps a self-move from freeing its own content.
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        mapped_ = std::exchange(other.mapped_, false);
    }
    return *this;
}

FileBytes::~FileBytes() { release(); }

void FileBytes::grow() {
    // Room goes 0, 4096, 8192 and so on; the eighth doubling reaches 1 MiB and moves the content
    // into a mapping. If this allocation throws, the current buffer is untouched.
    FileBytes bigger(capacity_ == 0 ? 4096 : capacity_ * 2);
    if (size_ > 0) std::memcpy(bigger.data_, data_, size_);
    bigger.size_ = size_;
    *this = std::move(bigger);
}

void FileBytes::release() noexcept {
    if (data_ == nullptr) return;
    if (mapped_) {
        ::munmap(data_, capacity_);
    } else {
        std::free(data_);
    }
    data_ = nullptr;
    size_ = capacity_ = 0;
    mapped_ = false;
}

}  // namespace velquor::offline_labs
