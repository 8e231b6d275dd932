/*
 * Tells from an ELF file's headers whether it can be run, loaded as a library, or both.
 * read_elf_file checks the identification bytes, then reads the 64-bit header and passes it to
 * read_kind, which walks the program headers and, if there is a dynamic segment, has marked_pie
 * search it. Reads are at given offsets.
 */
#include "platform/elf_file.hpp"

#include <elf.h>
#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "util/fd_io.hpp"
#include "util/unique_fd.hpp"

namespace velquor::platform {
namespace {

// Real programs have about a dozen program headers and a few dozen dynamic
// entries; a file claiming far more is not read further.
constexpr std::size_t kMostProgramHeaders = 256;
constexpr std::size_t kMostDynamicEntries = 4096;

// Copies into `record` only after a full read, so a file that ends early leaves it untouched.
template <typename T>
bool read_record(int fd, T& record, std::uint64_t at) {
    std::array<std::uint8_t, sizeof(T)> bytes{};
    if (pread_fully(fd, bytes, static_cast<off_t>(at)) != static_cast<ssize_t>(bytes.size())) return false;
    std::memcpy(&record, bytes.data(), sizeof(T));
    return true;
}

bool native_byte_order(unsigned char data) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return data == ELFDATA2LSB;
#else
    return data == ELFDATA2MSB;
#endif
}

// The DF_1_PIE flag in the dynamic segment at `dynamic`.
bool marked_pie(int fd, const Elf64_Phdr& dynamic) {
    // The division drops a partial last entry: at 16 bytes each, a p_filesz of 488 gives 30
    // entries.
    const std::uint64_t count = std::min<std::uint64_t>(dynamic.p_filesz / sizeof(Elf64_Dyn), kMostDynamicEntries);
    for (std::uint64_t i = 0; i < count; ++i) {
        Elf64_Dyn entry{};
        if (!read_record(fd, entry, dynamic.p_offset + i * sizeof(Elf64_Dyn))) return false;
        // DT_NULL ends the table, even when the segment has room for more.
        if (entry.d_tag == DT_NULL) return false;
        if (entry.d_tag == DT_FLAGS_1) return (entry.d_un.d_val & DF_1_PIE) != 0;
    }
    return false;
}

void read_kind(int fd, const Elf64_Ehdr& header, ElfFile& file) {
    if (header.e_type == ET_EXEC) file.runs = true;
    if (header.e_type != ET_DYN) return;
    // The loop below steps by sizeof(Elf64_Phdr), so another entry size would put its reads at
    // wrong offsets.
    if (header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum > kMostProgramHeaders) return;
    bool interpreter = false;
    std::optional<Elf64_Phdr> dynamic;
    for (std::uint16_t i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr ph{};
        if (!read_record(fd, ph, header.e_phoff + std::uint64_t{i} * sizeof(Elf64_Phdr))) return;
        if (ph.p_type == PT_INTERP) interpreter = true;
        if (ph.p_type == PT_DYNAMIC) dynamic = ph;
    }
    // ET_DYN covers both shared libraries and position-independent programs. A flagged program
    // runs but does not load, even without an interpreter (static PIE); a library with an
    // interpreter does both; one with neither only loads.
    const bool pie = dynamic && marked_pie(fd, *dynamic);
    file.runs = interpreter || pie;
    file.loads = !pie;
}

}  // namespace

std::optional<ElfFile> read_elf_file(int fd) {
    std::array<std::uint8_t, EI_NIDENT> ident{};
    if (pread_fully(fd, ident, 0) != static_cast<ssize_t>(ident.size()) ||
        std::memcmp(ident.data(), ELFMAG, SELFMAG) != 0)
        return std::nullopt;
    ElfFile file;
    file.is_64_bit = ident[EI_CLASS] == ELFCLASS64;
    file.native_byte_order = native_byte_order(ident[EI_DATA]);
    // The Elf64 structs fit only this class and byte order, so other files return with just those
    // two answers filled in.
    if (!file.is_64_bit || !file.native_byte_order) return file;
    Elf64_Ehdr header{};
    if (!read_record(fd, header, 0)) return std::nullopt;
    file.machine = header.e_machine;
    read_kind(fd, header, file);
    return file;
}

const std::optional<ElfFile>& running_program_elf() {
    // Read once, on the first call; a failed read is kept as well and not tried again.
    static const std::optional<ElfFile> running = [] {
        // The kernel's own link to the running file, not one a user made.
        const UniqueFd self(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
        return self ? read_elf_file(self.get()) : std::nullopt;
    }();
    return running;
}

}  // namespace velquor::platform
