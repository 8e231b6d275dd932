/*
 * Checks what read_elf_file learns from an open file: whether it is ELF at all, its word size,
 * byte order and machine, and whether it can be started or loaded as a library. One test compares
 * real files with the running program, the other alters single bytes of a good program or cuts it
 * short. Both go through elf_of, which opens the file and hands over its descriptor.
 */
#include "platform/elf_file.hpp"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <exception>
#include <string>

#include "fixtures/temp_dir.hpp"
#include "platform/keeper/keeper_program.hpp"
#include "util/unique_fd.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velquor;
using velquor::testing::read_file;
using velquor::testing::TempDir;
using velquor::testing::write_file;

// An empty result means either that the file is not ELF or that it could not be opened. The second
// case also records a failure, so a check that expects no result cannot pass merely because the
// file was missing.
std::optional<platform::ElfFile> elf_of(const fs::path& file) {
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) ADD_FAILURE() << file << " cannot be opened";
    return fd ? platform::read_elf_file(fd.get()) : std::nullopt;
}

// The file a loaded library was loaded from, by one of its functions.
fs::path library_of(const void* function) {
    Dl_info info{};
    // dladdr returns 0 when no loaded object contains the address. The empty path returned then
    // cannot be opened, which elf_of reports.
    if (::dladdr(function, &info) == 0 || !info.dli_fname) return {};
    return info.dli_fname;
}

// What real files here are: the position-independent program, the static
// keeper, the C++ library (a library only) and the C library, which has an
// interpreter and can be started too.
TEST(ElfFile, TellsProgramsFromLibrariesOnRealFiles) {
    struct Case {
        const char* what;
        fs::path file;
        // The two are independent: a position-independent program has the same ELF file type as a
        // shared library, and the C library is both.
        bool runs, loads;
    } cases[] = {
        {"a position-independent program", VELQUOR_FIXTURE_PROGRAMS_DIR "/version_answer", true, false},
        {"the static keeper", platform::keeper_program(), true, false},
        {"the test program itself", fs::read_symlink("/proc/self/exe"), true, false},
        {"the C++ library", library_of(reinterpret_cast<const void*>(&std::terminate)), false, true},
        {"the C library", library_of(reinterpret_cast<const void*>(&::dladdr)), true, true},
    };
    const auto& running = platform::running_program_elf();
    // The machine of each file is compared with that of the test program, so no architecture is
    // written into the test.
    ASSERT_TRUE(running);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + c.file.string());
        const auto elf = elf_of(c.file);
        ASSERT_TRUE(elf);
        EXPECT_TRUE(elf->is_64_bit);
        EXPECT_TRUE(elf->native_byte_order);
        EXPECT_EQ(elf->machine, running->machine);
        EXPECT_EQ(elf->runs, c.runs);
        EXPECT_EQ(elf->loads, c.loads);
    }
}

TEST(ElfFile, ReadsOnlyWhatTheHeaderSays) {
    const std::string program = read_file(VELQUOR_FIXTURE_PROGRAMS_DIR "/version_answer");
    const auto changed = [&](std::size_t at, char value) {
        // Each change is made to a fresh copy, so a variant differs from the good program in one
        // byte only.
        std::string bytes = program;
        bytes[at] = value;
        return bytes;
    };
    TempDir dir;
    const auto elf_in = [&](const std::string& bytes) {
        write_file(dir / "f", bytes);
        return elf_of(dir / "f");
    };
    EXPECT_FALSE(elf_in("#!/bin/sh\n"));
    EXPECT_FALSE(elf_in(program.substr(0, 3)));
    EXPECT_FALSE(elf_in(changed(EI_MAG1, 'X')));
    // EI_NIDENT is 16, so 20 bytes remain: the identification is whole, but the header after it
    // breaks off.
    EXPECT_FALSE(elf_in(program.substr(0, EI_NIDENT + 4))) << "a cut header";
    const auto thirty_two = elf_in(changed(EI_CLASS, ELFCLASS32));
    // A file of another class is still recognised as ELF and described, yet counts as neither
    // startable nor loadable. The same holds for the other byte order below.
    ASSERT_TRUE(thirty_two);
    EXPECT_FALSE(thirty_two->is_64_bit);
    EXPECT_FALSE(thirty_two->runs || thirty_two->loads);
    const auto other_order = elf_in(changed(EI_DATA, ELFDATA2MSB));
    ASSERT_TRUE(other_order);
    EXPECT_FALSE(other_order->native_byte_order);
    EXPECT_FALSE(other_order->runs || other_order->loads);
    // A relocatable object is neither.
    const auto object = elf_in(changed(16, ET_REL));
    // Byte 16 is the first after the identification, where the file type begins, so the change
    // turns the program into a relocatable object.
    ASSERT_TRUE(object);
    EXPECT_FALSE(object->runs || object->loads);
}

}  // namespace
