// The signature check and the rules a download list must pass.
#include <fmt/core.h>

#include <array>
#include <cctype>

#include "crypto/minisign.hpp"
#include "modules/ai_runtime/manifest.hpp"
#include "net/url.hpp"
#include "types/ai/server_tuning.hpp"
#include "util/ascii_text.hpp"
#include "util/base64.hpp"
#include "util/error.hpp"
#include "util/log/log.hpp"
#include "util/utf8.hpp"

namespace velquor::ai_runtime {
namespace {

using types::ai::AiRuntimeAsset;

// Takes the part of a name before its first dot. "com7" matches, "COM0" fails the digit test, and
// "COM10" has five characters and is no device name here.
bool is_device_name(std::string_view stem) {
    static constexpr std::array<std::string_view, 4> kPlain{"CON", "PRN", "AUX", "NUL"};
    for (const auto name : kPlain) {
        if (equals_ignoring_ascii_case(stem, name)) return true;
    }
    if (stem.size() == 4 && (equals_ignoring_ascii_case(stem.substr(0, 3), "COM") || equals_ignoring_ascii_case(stem.substr(0, 3), "LPT")))
        return stem[3] >= '1' && stem[3] <= '9';
    return false;
}

bool is_sha256_text(std::string_view s) {
    if (s.size() != 64) return false;
    for (const char c : s) {
        // The cast is needed because isxdigit is undefined for negative char values. Upper and
        // lower case digits both pass.
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// Checks only that the values can be used; the digest is not compared with any file here.
bool usable_size_and_digest(std::uint64_t bytes, std::string_view sha256) { return bytes != 0 && is_sha256_text(sha256); }

// The last segment of the address's path as written (not decoded).
std::string_view last_path_segment(std::string_view url) {
    // After the scheme, "h/a/llama-b1-x.zip?v=2" is cut at its first slash to
    // "/a/llama-b1-x.zip?v=2", loses the query, and yields "llama-b1-x.zip". Anything without a
    // scheme or a path yields an empty view. The result points into the address passed in.
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return {};
    std::string_view rest = url.substr(scheme_end + 3);
    const auto path_start = rest.find_first_of("/?#");
    // In "h?x=/a" the question mark comes first, so the slash belongs to the query and there is no
    // path.
    if (path_start == std::string_view::npos || rest[path_start] != '/') return {};
    std::string_view path = rest.substr(path_start);
    // The query and fragment go before the search for the last slash, since they may contain
    // slashes themselves.
    path = path.substr(0, path.find_first_of("?#"));
    // The path starts with a slash, so rfind finds one; a path ending in a slash gives an empty
    // segment.
    return path.substr(path.rfind('/') + 1);
}

[[noreturn]] void reject(std::string message) { throw Error(std::move(message)); }

void check_runtime_asset(const std::string& platform, const std::string& backend, const AiRuntimeAsset& asset,
                         const std::string& build) {
    // The build, backend and executable names are used to form the runtime's file path, so each
    // must be a single plain name.
    if (!is_safe_name(backend)) reject(fmt::format("manifest rejected: unusable backend name for {}", platform));
    if (!is_safe_name(asset.exe)) reject(fmt::format("manifest rejected: unusable executable name for {}/{}", platform, backend));
    if (!url_allowed(asset.url)) reject(fmt::format("manifest rejected: {}/{} is not an https URL", platform, backend));
    if (!usable_size_and_digest(asset.bytes, asset.sha256))
        reject(fmt::format("manifest rejected: {}/{} has no usable size or sha256", platform, backend));
    // Ties the address to the build the list names. The closing hyphen matters: without it, build
    // "b12" would also accept a file of build "b123".
    if (!last_path_segment(asset.url).starts_with("llama-" + build + "-"))
        reject(fmt::format("manifest rejected: {}/{} is not of runtime build {}", platform, backend, build));
}

// The same checks as for a runtime asset, except that the file name in the address is not tied to
// a build.
void check_speech_asset(const std::string& name, const AiRuntimeAsset& asset) {
    if (!is_safe_name(asset.exe)) reject(fmt::format("manifest rejected: unusable file name for speech {}", name));
    if (!url_allowed(asset.url)) reject(fmt::format("manifest rejected: speech {} is not an https URL", name));
    if (!usable_size_and_digest(asset.bytes, asset.sha256))
        reject(fmt::format("manifest rejected: speech {} has no usable size or sha256", name));
}

// Stops at the first broken rule by throwing, so one bad entry rejects the whole list. The schema
// comes first because the other rules assume its meaning of the fields.
void check_rules(const AiManifest& list) {
    if (list.schema != 1) reject(fmt::format("manifest rejected: schema {} is not one this app reads", list.schema));
    const std::string& build = list.runtime.build;
    if (!is_safe_name(build)) reject("manifest rejected: unusable runtime build id");
    for (const auto& [platform, backends] : list.runtime.backends) {
        for (const auto& [backend, asset] : backends) check_runtime_asset(platform, backend, asset, build);
    }
    for (const auto& model : list.models) {
        if (!is_safe_name(model.id)) reject("manifest rejected: unusable model id");
        if (!url_allowed(model.url)) reject(fmt::format("manifest rejected: {} is not an https URL", model.id));
        if (!usable_size_and_digest(model.bytes, model.sha256))
            reject(fmt::format("manifest rejected: {} has no usable size or sha256", model.id));
        if (model.server) {
            // validate_tuning returns a text when it objects to a setting; that text becomes the
            // end of the message.
            if (auto bad = types::ai::validate_tuning(*model.server))
                reject(fmt::format("manifest rejected: {} server settings: {}", model.id, *bad));
        }
        // Written as a negated range so that a NaN, which fails both comparisons, would be
        // rejected too. 0 and 1000 are both allowed.
        if (!(model.min_tok_per_sec >= 0 && model.min_tok_per_sec <= 1000))
            reject(fmt::format("manifest rejected: {} minTokPerSec must be 0-1000", model.id));
    }
    // Speech is optional; the rules below apply only to a list that has it.
    if (!list.speech) return;
    const auto& speech = *list.speech;
    // The speech build id must also differ from the runtime's build id.
    if (!is_safe_name(speech.build) || speech.build == build) reject("manifest rejected: unusable speech build id");
    for (const auto& [name, asset] : speech.whisper) check_speech_asset(name, asset);
    check_speech_asset("face", speech.face);
    bool clashes = false;
    // The speech model may not share an id with any listed model.
    for (const auto& model : list.models) clashes = clashes || model.id == speech.model.id;
    if (!is_safe_name(speech.model.id) || clashes) reject("manifest rejected: unusable speech model id");
    if (!url_allowed(speech.model.url)) reject("manifest rejected: the speech model is not an https URL");
    if (!usable_size_and_digest(speech.model.bytes, speech.model.sha256))
        reject("manifest rejected: the speech model has no usable size or sha256");
}

}  // namespace

bool is_safe_name(std::string_view name) {
    // 128 characters pass and 129 do not. The allowed characters include no slash or backslash, so
    // an accepted name stays one path component.
    if (name.empty() || name.size() > 128 || name.front() == '.') return false;
    if (name.find("..") != std::string_view::npos) return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    // With no dot, find gives npos and the whole name is tested. "nul.txt" is refused for its stem
    // "nul", while "null" passes.
    return !is_device_name(name.substr(0, name.find('.')));
}

bool url_allowed(std::string_view url) {
    const auto parsed = net::parse_url(url);
    // Text that does not parse as an address is refused in the same way as another scheme.
    return parsed && parsed->scheme == "https";
}

net::RedirectRule redirect_policy() { return net::follow_https_redirects(4); }

// The order matters: the bytes are parsed as JSON only after their signature has been verified.
// Without a key nothing can be verified, so no list is accepted. This does not look at the serial;
// callers compare it themselves.
AiManifest verify_manifest(const AiRuntime& ai_runtime, std::string_view list_bytes, std::string_view signature_text) {
    if (!ai_runtime.manifest_key) throw Error(std::string(kListNotVerified));
    try {
        const std::vector<std::uint8_t> decoded = base64_decode(trim_ascii_space(signature_text));
        const std::string text(decoded.begin(), decoded.end());
        if (!is_valid_utf8(text)) throw Error("the signature file is not UTF-8 text");
        crypto::verify_minisign(*ai_runtime.manifest_key, list_bytes, text);
    } catch (const std::exception& e) {
        // The exact cause goes to the log, and callers get one fixed message whichever step
        // failed.
        log::warn(kLogTarget, "[ai] manifest signature rejected ({})", std::string(e.what()));
        throw Error(std::string(kListNotVerified));
    }
    // Outside the try block, so errors from parsing and from the rules keep their own messages.
    AiManifest list = types::ai::read_manifest(list_bytes);
    check_rules(list);
    return list;
}

}  // namespace velquor::ai_runtime
