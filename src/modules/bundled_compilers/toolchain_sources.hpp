#pragma once
// Where toolchain archives and pip's bootstrap script come from, and the
// SHA-256 each must have. The built-in values are build settings; a test
// registers its own as the app's managed state to point at a loopback origin.
//
//   auto sources = toolchain_sources(app);     // managed state, else built in
//   sources.base(Source::Llvm);                // "github.com/llvm/llvm-project"
//   sources.digest("linux-x64-clang");         // "" when the row has none (PHP)
#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app_handle.hpp"

namespace velquor::bundled_compilers {

// The download sources of the table, each with a host of its own.
enum class Source { Winlibs, Zulu, Node, PhpWindows, PythonOrg, Llvm, PhpBinaries, PythonStandalone };
inline constexpr std::size_t kSourceCount = 8;

struct ToolchainSources {
    // Host (with port) and, for code-hosting sources, the repository's path.
    std::array<std::string, kSourceCount> bases;
    // By row: "<os>-<arch>-<toolchain name>" -> lower-case hex.
    std::map<std::string, std::string> sha256;
    std::string pip_bootstrap_url;  // https://<host>/<path of a pinned copy>
    std::string pip_bootstrap_sha256;
    // Trust roots in place of the system's (tests only).
    std::optional<std::filesystem::path> ca_file;
    // The archive download's limit for each request, the bootstrap's.
    std::chrono::milliseconds download_limit{1'500'000};
    // No byte of the archive's answer for this long fails the download (the
    // bytes received stay for the next attempt).
    std::chrono::milliseconds download_idle_limit{60'000};
    std::chrono::milliseconds bootstrap_limit{300'000};

    const std::string& base(Source s) const { return bases[static_cast<std::size_t>(s)]; }
    // "" when no digest is set for the row.
    std::string digest(const std::string& row_key) const;
};

ToolchainSources built_in_toolchain_sources();

// The registered ToolchainSources state, else the built-in values.
ToolchainSources toolchain_sources(const shell::AppHandle& app);

// Tests' sources from a JSON object: "host" (every source, "127.0.0.1:port"),
// "sha256" (row key -> hex), "pip_sha256", "ca_file", "download_limit_ms",
// "download_idle_ms".
// Throws velquor::Error when the text is not such an object.
ToolchainSources read_toolchain_sources(std::string_view json_text);

}  // namespace velquor::bundled_compilers
