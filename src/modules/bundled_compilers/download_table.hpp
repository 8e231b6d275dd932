#pragma once
// The download table: for a platform and a language, where the toolchain
// archive comes from, its kind, its rough size (a whole number of MiB), the
// executable it must hold and the SHA-256 it must have.
//
//   CompilerDownloadInfo row = get_download_info(platform::current_platform(), Language::C, sources);
//   row.url;   // https://<llvm source>/releases/download/llvmorg-17.0.6/clang+llvm-...tar.xz
#include <cstdint>
#include <string>
#include <string_view>

#include "modules/bundled_compilers/toolchain_sources.hpp"
#include "platform/platform_info.hpp"
#include "types/code/language.hpp"

namespace velquor::bundled_compilers {

enum class ArchiveType { TarGz, TarXz, Zip };

// "tar.gz", "tar.xz", "zip".
std::string_view archive_extension(ArchiveType type);

struct CompilerDownloadInfo {
    std::string name;
    std::string url;
    std::string executable;
    std::uint64_t size_bytes = 0;
    ArchiveType archive_type = ArchiveType::Zip;
    // Lower-case hex the archive must have; "" when the build sets none.
    std::string sha256;
    // "<os>-<arch>-<name>": the digest's key.
    std::string row_key;
};

// Throws velquor::Error "Unsupported platform/language combination: <os>
// <arch> <Language>" for a platform the table does not know (words compared
// exactly).
CompilerDownloadInfo get_download_info(const platform::PlatformInfo& platform, code::Language language,
                                       const ToolchainSources& sources);

}  // namespace velquor::bundled_compilers
