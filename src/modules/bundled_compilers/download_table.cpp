/*
 * Picks the one download row for a platform and a language and completes it with what the build or
 * the app configures. The table fixes paths, executables and sizes at compile time;
 * ToolchainSources supplies the server part of the address and the digest. A lookup scans for the
 * platform and then indexes its rows by position, so row_index and the row order of every platform
 * must change together.
 */
#include "modules/bundled_compilers/download_table.hpp"

#include "util/error.hpp"

namespace velquor::bundled_compilers {
namespace {

using code::Language;

constexpr std::uint64_t kMiB = 1024 * 1024;

// One archive as the table holds it. The views point at string literals, so the table owns no
// memory; get_download_info copies the texts out.
struct Row {
    // Becomes info.name and the last part of the digest key. It can differ between platforms for
    // the same language: linux/x64 has "clang" where the others have "gcc".
    std::string_view name;
    Source source;
    // Inside the repository for code-hosting sources (no leading "/"), else
    // on the server.
    std::string_view path;
    // The file name to look for, with ".exe" on win32. It need not match name: the darwin rows
    // called "gcc" hold "clang".
    std::string_view executable;
    std::uint64_t mib;
    ArchiveType type;
};

// Rows in the order C/Cpp, Java, JavaScript, PHP, Python/PythonML.
struct Platform {
    // Compared exactly with the words of PlatformInfo, so "Linux" or "x86_64" would not match.
    std::string_view os, arch;
    // The position is the meaning. A sixth row does not compile, but a forgotten one does: the
    // last entry would then be empty, with no path and a size of 0.
    Row rows[5];
};

// The scan takes the first match, so each os/arch pair should stand here once. A pair that is
// absent, such as linux/arm64, makes the lookup throw. When a version in a path changes, the
// digest configured under the unchanged row key has to change with it.
constexpr Platform kTable[] = {
    {"win32",
     "x64",
     {{"gcc", Source::Winlibs,
       "releases/download/15.2.0posix-13.0.0-msvcrt-r2/"
       "winlibs-x86_64-posix-seh-gcc-15.2.0-mingw-w64msvcrt-13.0.0-r2.zip",
       "gcc.exe", 230, ArchiveType::Zip},
      {"java", Source::Zulu, "/zulu/bin/zulu17.46.19-ca-jdk17.0.9-win_x64.zip", "java.exe", 192, ArchiveType::Zip},
      {"node", Source::Node, "/dist/v20.11.0/node-v20.11.0-win-x64.zip", "node.exe", 29, ArchiveType::Zip},
      {"php", Source::PhpWindows, "/downloads/releases/php-8.3.27-Win32-vs16-x64.zip", "php.exe", 31,
       ArchiveType::Zip},
      {"python", Source::PythonOrg, "/ftp/python/3.11.7/python-3.11.7-embed-amd64.zip", "python.exe", 10,
       ArchiveType::Zip}}},
    {"win32",
     "ia32",
     {{"gcc", Source::Winlibs,
       "releases/download/15.2.0posix-13.0.0-msvcrt-r2/"
       "winlibs-i686-posix-dwarf-gcc-15.2.0-mingw-w64msvcrt-13.0.0-r2.zip",
       "gcc.exe", 190, ArchiveType::Zip},
      {"java", Source::Zulu, "/zulu/bin/zulu17.46.19-ca-jdk17.0.9-win_i686.zip", "java.exe", 187, ArchiveType::Zip},
      {"node", Source::Node, "/dist/v20.11.0/node-v20.11.0-win-x86.zip", "node.exe", 27, ArchiveType::Zip},
      {"php", Source::PhpWindows, "/downloads/releases/php-8.3.27-Win32-vs16-x86.zip", "php.exe", 30,
       ArchiveType::Zip},
      {"python", Source::PythonOrg, "/ftp/python/3.11.7/python-3.11.7-embed-win32.zip", "python.exe", 9,
       ArchiveType::Zip}}},
    {"linux",
     "x64",
     {{"clang", Source::Llvm,
       "releases/download/llvmorg-17.0.6/clang+llvm-17.0.6-x86_64-linux-gnu-ubuntu-22.04.tar.xz", "clang", 180,
       ArchiveType::TarXz},
      {"java", Source::Zulu, "/zulu/bin/zulu17.46.19-ca-jdk17.0.9-linux_x64.tar.gz", "java", 192,
       ArchiveType::TarGz},
      {"node", Source::Node, "/dist/v20.11.0/node-v20.11.0-linux-x64.tar.xz", "node", 25, ArchiveType::TarXz},
      {"php", Source::PhpBinaries, "releases/download/pm5-php-8.4-latest/PHP-8.4-Linux-x86_64-PM5.tar.gz", "php",
       35, ArchiveType::TarGz},
      {"python", Source::PythonStandalone,
       "releases/download/20231002/cpython-3.11.6+20231002-x86_64-unknown-linux-gnu-install_only.tar.gz",
       "python3", 25, ArchiveType::TarGz}}},
    {"darwin",
     "x64",
     {{"gcc", Source::Llvm, "releases/download/llvmorg-15.0.7/clang+llvm-15.0.7-x86_64-apple-darwin21.0.tar.xz",
       "clang", 650, ArchiveType::TarXz},
      {"java", Source::Zulu, "/zulu/bin/zulu17.46.19-ca-jdk17.0.9-macosx_x64.tar.gz", "java", 192,
       ArchiveType::TarGz},
      {"node", Source::Node, "/dist/v20.11.0/node-v20.11.0-darwin-x64.tar.gz", "node", 42, ArchiveType::TarGz},
      {"php", Source::PhpBinaries, "releases/download/pm5-php-8.4-latest/PHP-8.4-MacOS-x86_64-PM5.tar.gz", "php",
       37, ArchiveType::TarGz},
      {"python", Source::PythonStandalone,
       "releases/download/20231002/cpython-3.11.6+20231002-x86_64-apple-darwin-install_only.tar.gz", "python3",
       19, ArchiveType::TarGz}}},
    {"darwin",
     "arm64",
     {{"gcc", Source::Llvm, "releases/download/llvmorg-15.0.7/clang+llvm-15.0.7-arm64-apple-darwin22.0.tar.xz",
       "clang", 644, ArchiveType::TarXz},
      {"java", Source::Zulu, "/zulu/bin/zulu17.46.19-ca-jdk17.0.9-macosx_aarch64.tar.gz", "java", 192,
       ArchiveType::TarGz},
      {"node", Source::Node, "/dist/v20.11.0/node-v20.11.0-darwin-arm64.tar.gz", "node", 42, ArchiveType::TarGz},
      {"php", Source::PhpBinaries, "releases/download/pm5-php-8.4-latest/PHP-8.4-MacOS-arm64-PM5.tar.gz", "php",
       35, ArchiveType::TarGz},
      {"python", Source::PythonStandalone,
       "releases/download/20231002/cpython-3.11.6+20231002-aarch64-apple-darwin-install_only.tar.gz", "python3",
       17, ArchiveType::TarGz}}},
};

// Gives the position in Platform::rows. C and C++ share one toolchain, as do Python and PythonML,
// so either language of a pair gets the same archive.
std::size_t row_index(Language l) {
    switch (l) {
        case Language::C:
        case Language::Cpp: return 0;
        case Language::Java: return 1;
        case Language::JavaScript: return 2;
        case Language::PHP: return 3;
        case Language::Python:
        case Language::PythonML: return 4;
    }
    // A value without a case above falls back to the C row, which keeps the index within the five
    // rows.
    return 0;
}

}  // namespace

// The extension has no leading dot; whoever builds a file name adds it.
std::string_view archive_extension(ArchiveType type) {
    switch (type) {
        case ArchiveType::TarGz: return "tar.gz";
        case ArchiveType::TarXz: return "tar.xz";
        case ArchiveType::Zip: return "zip";
    }
    // Reached only by a value outside the enumeration, since the three kinds are handled above.
    return "zip";
}

// For linux/x64 and Language::PythonML the scan stops at the third platform and row_index gives 4:
// the name is "python", the executable "python3" and the key "linux-x64-python".
CompilerDownloadInfo get_download_info(const platform::PlatformInfo& platform, Language language,
                                       const ToolchainSources& sources) {
    for (const Platform& p : kTable) {
        if (p.os != platform.os || p.arch != platform.arch) continue;
        const Row& r = p.rows[row_index(language)];
        CompilerDownloadInfo info;
        info.name = std::string(r.name);
        std::string url = "https://" + sources.base(r.source);
        // Rooted server paths such as "/dist/..." already bring their slash, while repository
        // paths such as "releases/download/..." do not. This leaves one slash at the join,
        // provided the base does not end in one.
        if (!r.path.starts_with('/')) url += '/';
        url += r.path;
        info.url = std::move(url);
        info.executable = std::string(r.executable);
        // The multiplication is done in 64 bits: 230 MiB becomes 230 * 1048576 = 241172480 bytes.
        info.size_bytes = r.mib * kMiB;
        info.archive_type = r.type;
        // Uses the row's name, not the language, so C and C++ share a digest, for example under
        // "win32-ia32-gcc". Renaming a row therefore also changes the key its digest is looked up
        // by.
        info.row_key = platform.os + "-" + platform.arch + "-" + info.name;
        info.sha256 = sources.digest(info.row_key);
        return info;
    }
    // Only the platform can lead here, because row_index has an answer for each language.
    throw Error("Unsupported platform/language combination: " + platform.os + " " + platform.arch + " " +
                std::string(code::language_name(language)));
}

}  // namespace velquor::bundled_compilers
