/*
 * Supplies the hosts, checksums and time limits that toolchain downloads work with.
 * toolchain_sources prefers a state registered with the app and falls back to the build settings;
 * read_toolchain_sources starts from those built-in values and overlays what a JSON object gives.
 */
#include "modules/bundled_compilers/toolchain_sources.hpp"

#include "bundled_compilers/toolchain_settings.hpp"
#include "util/error.hpp"
#include "util/json/reader.hpp"

namespace velquor::bundled_compilers {

std::string ToolchainSources::digest(const std::string& row_key) const {
    const auto it = sha256.find(row_key);
    return it == sha256.end() ? std::string() : it->second;
}

ToolchainSources built_in_toolchain_sources() {
    namespace b = build_settings;
    ToolchainSources s;
    // The order must follow the Source enum, because base() uses the enum value as the index:
    // Source::Llvm is 5, the sixth entry here.
    s.bases = {std::string(b::kSourceWinlibs),      std::string(b::kSourceZulu),
               std::string(b::kSourceNode),         std::string(b::kSourcePhpWindows),
               std::string(b::kSourcePythonOrg),    std::string(b::kSourceLlvm),
               std::string(b::kSourcePhpBinaries),  std::string(b::kSourcePythonStandalone)};
    // Rows with an empty digest are left out, so digest() returns "" for them as for an unknown
    // row.
    for (const b::Digest& d : b::kDigests)
        if (!d.sha256.empty()) s.sha256.emplace(std::string(d.row), std::string(d.sha256));
    s.pip_bootstrap_url = "https://" + std::string(b::kPipBootstrapSource);
    s.pip_bootstrap_sha256 = std::string(b::kPipBootstrapSha256);
    return s;
}

ToolchainSources toolchain_sources(const shell::AppHandle& app) {
    // The registered state is copied, so changes a caller makes to its result don't reach it.
    if (auto registered = app.state<ToolchainSources>()) return *registered;
    return built_in_toolchain_sources();
}

ToolchainSources read_toolchain_sources(std::string_view json_text) {
    const json::Value v = json::parse(json_text);
    if (!v.is_object()) throw Error("toolchain sources: not a JSON object");
    ToolchainSources s = built_in_toolchain_sources();
    // The built-in digests are dropped, so a row the JSON doesn't name has none and
    // download_compiler refuses it.
    s.sha256.clear();
    s.pip_bootstrap_sha256.clear();
    if (const json::Value* host = v.find("host")) {
        for (std::string& base : s.bases) base = host->as_string();
        s.pip_bootstrap_url = "https://" + host->as_string() + "/get-pip.py";
    }
    if (const json::Value* digests = v.find("sha256"))
        for (const json::Member& m : digests->as_object()) s.sha256[m.key] = m.value.as_string();
    if (const json::Value* pip = v.find("pip_sha256")) s.pip_bootstrap_sha256 = pip->as_string();
    if (const json::Value* ca = v.find("ca_file")) s.ca_file = ca->as_string();
    if (const json::Value* limit = v.find("download_limit_ms"))
        s.download_limit = std::chrono::milliseconds(limit->as_u64());
    if (const json::Value* idle = v.find("download_idle_ms"))
        s.download_idle_limit = std::chrono::milliseconds(idle->as_u64());
    return s;
}

}  // namespace velquor::bundled_compilers
