#pragma once
// Sole owner of one file descriptor. Move-only, so a descriptor is closed
// exactly once: when the owner is dropped, reset, assigned over or closed.
// release() hands the descriptor back to the caller without closing it.
//
//   UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
//   if (!fd) throw_os_error(errno);
//   ::read(fd.get(), buf, n);
#include <utility>

namespace velquor {

class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    int release() noexcept { return std::exchange(fd_, -1); }
    // Closes what is held (errors ignored: the descriptor is gone either way).
    void reset(int fd = -1) noexcept;
    // Closes now and returns ::close's result (0, or -1 with errno set), for
    // writers that must hear of a failed close; empty afterwards either way.
    int close() noexcept;

private:
    int fd_ = -1;
};

}  // namespace velquor
