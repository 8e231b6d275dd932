/*
 * Checks the lookup that turns a platform, a language and a set of toolchain sources into one
 * download row. The tests take a copy of the built-in sources, in one case change its digests and
 * hosts, then compare the returned URL, size, archive kind, key and digest with literal values.
 * Linux rows come from the running platform and Windows rows from a profile, so one Linux host
 * covers both. The last test passes platforms written by hand, to show which combinations have a
 * row and which throw.
 */
#include "modules/bundled_compilers/download_table.hpp"

#include <gtest/gtest.h>

#include "fixtures/error_of.hpp"
#include "modules/bundled_compilers/toolchain_sources.hpp"

namespace {

using namespace velquor;
using namespace velquor::bundled_compilers;
using code::Language;

TEST(DownloadTable, LinuxRowsAreTheOnesThisBuildUses) {
    ToolchainSources s = built_in_toolchain_sources();
    // The digest is read from the sources by row key at lookup time: a value set here comes back
    // in the row, and the key erased below gives an empty digest, not an error.
    s.sha256["linux-x64-clang"] = std::string(64, 'a');
    s.sha256.erase("linux-x64-python");
    // The keys and URLs expected below are for linux-x64, so the test needs an x64 Linux host.
    const auto linux = platform::current_platform();
    const CompilerDownloadInfo c = get_download_info(linux, Language::C, s);
    EXPECT_EQ(c.name, "clang");  // the one row whose name is not the folder word
    EXPECT_EQ(c.url, "https://github.com/llvm/llvm-project/releases/download/llvmorg-17.0.6/"
                     "clang+llvm-17.0.6-x86_64-linux-gnu-ubuntu-22.04.tar.xz");
    EXPECT_EQ(c.executable, "clang");
    // Sizes are whole MiB: 180 * 1,048,576 = 188,743,680.
    EXPECT_EQ(c.size_bytes, 188'743'680u);
    EXPECT_EQ(c.archive_type, ArchiveType::TarXz);
    EXPECT_EQ(c.row_key, "linux-x64-clang");
    EXPECT_EQ(c.sha256, std::string(64, 'a'));
    EXPECT_EQ(get_download_info(linux, Language::Cpp, s).url, c.url);

    const CompilerDownloadInfo py = get_download_info(linux, Language::PythonML, s);
    EXPECT_EQ(py.url, get_download_info(linux, Language::Python, s).url);
    EXPECT_EQ(py.executable, "python3");
    EXPECT_EQ(py.archive_type, ArchiveType::TarGz);
    EXPECT_EQ(py.sha256, "");  // no digest set: the installation refuses it
    EXPECT_EQ(get_download_info(linux, Language::Java, s).url,
              "https://cdn.azul.com/zulu/bin/zulu17.46.19-ca-jdk17.0.9-linux_x64.tar.gz");
    EXPECT_EQ(get_download_info(linux, Language::JavaScript, s).size_bytes, 25u * 1048576);
    EXPECT_EQ(get_download_info(linux, Language::PHP, s).url,
              "https://github.com/pmmp/PHP-Binaries/releases/download/pm5-php-8.4-latest/PHP-8.4-Linux-x86_64-PM5.tar.gz");

    // Sources are settings: a test origin takes every host.
    for (auto& b : s.bases) b = "127.0.0.1:8443";
    // Replacing a base swaps the host and port alone; the https scheme and the path under it stay
    // as the table has them.
    EXPECT_EQ(get_download_info(linux, Language::JavaScript, s).url,
              "https://127.0.0.1:8443/dist/v20.11.0/node-v20.11.0-linux-x64.tar.xz");
}

// Upper-case digits fail. The length test is needed as well, since an empty string contains no
// foreign character and would pass the second test.
bool is_sha256_hex(const std::string& s) {
    return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// What a build with the default settings can install: every Linux row but
// PHP's, whose moving release tag no digest can hold.
TEST(DownloadTable, DefaultBuildPinsTheLinuxRows) {
    const ToolchainSources s = built_in_toolchain_sources();
    const auto linux = platform::current_platform();
    for (Language l : code::kAllLanguages) {
        const CompilerDownloadInfo row = get_download_info(linux, l, s);
        if (l == Language::PHP)
            EXPECT_EQ(row.sha256, "");
        else
            EXPECT_TRUE(is_sha256_hex(row.sha256)) << row.row_key << ": \"" << row.sha256 << "\"";
    }
    // Of the Windows rows, this test holds just these two to a digest; it asserts nothing about
    // the others.
    const auto win = platform::platform_info(platform::windows_profile());
    for (Language l : {Language::Java, Language::JavaScript})
        EXPECT_TRUE(is_sha256_hex(get_download_info(win, l, s).sha256)) << code::language_name(l);
    // pip's bootstrap: a pinned copy and its digest, over https.
    EXPECT_TRUE(s.pip_bootstrap_url.starts_with("https://")) << s.pip_bootstrap_url;
    EXPECT_TRUE(s.pip_bootstrap_url.ends_with("/get-pip.py")) << s.pip_bootstrap_url;
    EXPECT_TRUE(is_sha256_hex(s.pip_bootstrap_sha256)) << s.pip_bootstrap_sha256;
}

TEST(DownloadTable, WindowsRowsThroughTheirProfile) {
    const ToolchainSources s = built_in_toolchain_sources();
    // The profile supplies the Windows words without a Windows host, which is why the keys below
    // start with "win32-x64".
    const auto win = platform::platform_info(platform::windows_profile());
    const CompilerDownloadInfo gcc = get_download_info(win, Language::Cpp, s);
    EXPECT_EQ(gcc.name, "gcc");
    EXPECT_EQ(gcc.url, "https://github.com/brechtsanders/winlibs_mingw/releases/download/15.2.0posix-13.0.0-msvcrt-r2/"
                       "winlibs-x86_64-posix-seh-gcc-15.2.0-mingw-w64msvcrt-13.0.0-r2.zip");
    EXPECT_EQ(gcc.size_bytes, 241'172'480u);
    EXPECT_EQ(gcc.executable, "gcc.exe");
    EXPECT_EQ(gcc.row_key, "win32-x64-gcc");
    for (Language l : code::kAllLanguages) EXPECT_EQ(get_download_info(win, l, s).archive_type, ArchiveType::Zip);
    EXPECT_EQ(get_download_info(win, Language::Python, s).url,
              "https://www.python.org/ftp/python/3.11.7/python-3.11.7-embed-amd64.zip");
    EXPECT_EQ(get_download_info(win, Language::PHP, s).url,
              "https://windows.php.net/downloads/releases/php-8.3.27-Win32-vs16-x64.zip");
}

// A lookup without a row must throw, and its text repeats the platform words and the language
// exactly as they were passed in.
TEST(DownloadTable, UnknownPlatformsAndExactWords) {
    const ToolchainSources s = built_in_toolchain_sources();
    struct Case {
        platform::PlatformInfo p;
        Language l;
        std::string text;
    };
    // The first case has no row for its architecture. The other two differ from a known platform
    // by one capital letter, so matching has to be case-sensitive.
    const Case cases[] = {
        {{"win32", "arm64", "win32-arm64"}, Language::Java, "Unsupported platform/language combination: win32 arm64 Java"},
        {{"Win32", "x64", "Win32-x64"}, Language::C, "Unsupported platform/language combination: Win32 x64 C"},
        {{"win32", "X64", "win32-X64"}, Language::PythonML,
         "Unsupported platform/language combination: win32 X64 PythonML"},
    };
    for (const Case& c : cases) EXPECT_EQ(velquor::testing::error_of([&] { (void)get_download_info(c.p, c.l, s); }), c.text);
    // Platforms that no other test here touches have rows too: 644 * 1,048,576 = 675,282,944.
    EXPECT_EQ(get_download_info({"darwin", "arm64", "darwin-arm64"}, Language::C, s).size_bytes, 675'282'944u);
    EXPECT_EQ(get_download_info({"win32", "ia32", "win32-ia32"}, Language::Python, s).size_bytes, 9u * 1048576);
}

}  // namespace
