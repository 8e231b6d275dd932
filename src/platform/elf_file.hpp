#pragma once
// What an ELF file says it is, from its headers alone: enough to tell
// whether this system can start it as a program or load it as a library.
//
// A position-independent executable is ET_DYN like a shared library; it is
// told apart by its interpreter (PT_INTERP) or, when it is static, by the
// DF_1_PIE flag of its dynamic section. glibc refuses to dlopen a file with
// that flag, so a library is an ET_DYN file without it. A file may be both:
// libc.so.6 has an interpreter and no such flag.
#include <cstdint>
#include <optional>

namespace velquor::platform {

struct ElfFile {
    bool is_64_bit = false;
    bool native_byte_order = false;
    // Read only from a 64-bit file in this system's byte order.
    std::uint16_t machine = 0;
    bool runs = false;   // started as a program
    bool loads = false;  // loaded as a shared library
};

// Nothing when the file at `fd` does not start as an ELF file or its headers
// cannot be read (read with pread: the descriptor's offset stays).
std::optional<ElfFile> read_elf_file(int fd);

// The running program's, read once from /proc/self/exe; nothing when it
// cannot be read.
const std::optional<ElfFile>& running_program_elf();

}  // namespace velquor::platform
