#pragma once
// Fresh random nonces without a system call per nonce. Each thread hands out
// nonces from its own block of DRBG output (OpenSSL's, seeded from the
// kernel) and refills it every few dozen nonces; a block left over from
// before a fork() is thrown away in the child, which is told by a page
// mapped with MADV_WIPEONFORK (and a pthread_atfork handler where the kernel
// lacks it), so parent and child never hand out the same bytes.
#include <cstdint>
#include <span>

namespace velquor::crypto {

// Fills `out` (at most 64 bytes) with fresh random bytes. Throws Error if
// the random source fails.
void fill_nonce(std::span<std::uint8_t> out);

}  // namespace velquor::crypto
