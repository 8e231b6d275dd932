#pragma once
// The writers' output: stores through a pointer into a std::string whose
// length runs ahead of what is written, grown geometrically, so a piece costs
// one capacity check. Internal to util/json.
#include <cstddef>
#include <cstring>
#include <string>

namespace velquor::json {

class TextOut {
public:
    // Writes from at onwards; buf's length is the room there is so far.
    TextOut(std::string& buf, std::size_t at) noexcept
        : buf_(buf), start_(at), p_(buf.data() + at), end_(buf.data() + buf.size()) {}

    // Room for n more bytes from cursor().
    void reserve(std::size_t n) {
        if (static_cast<std::size_t>(end_ - p_) < n) grow(n);
    }
    char* cursor() const noexcept { return p_; }
    void advance_to(char* p) noexcept { p_ = p; }

    // Only after a reserve that covers them.
    void put(char c) noexcept { *p_++ = c; }
    void put(const char* s, std::size_t n) noexcept {
        std::memcpy(p_, s, n);
        p_ += n;
    }

    std::size_t written() const noexcept { return static_cast<std::size_t>(p_ - buf_.data()); }

private:
    // Doubles what this writer has so far (not the whole buffer: appending
    // a little to a long text must not clear a long tail each time).
    [[gnu::noinline]] void grow(std::size_t n) {
        const std::size_t at = written();
        std::size_t size = at + (at - start_);
        if (size < at + n) size = at + n;
        if (size < start_ + 256) size = start_ + 256;
        buf_.resize(size);
        p_ = buf_.data() + at;
        end_ = buf_.data() + buf_.size();
    }

    std::string& buf_;
    std::size_t start_;
    char* p_;
    char* end_;
};

}  // namespace velquor::json
