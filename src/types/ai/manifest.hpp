#pragma once
// The signed download list: the model-server runtime builds per platform and
// backend, the models, and the speech pack. Only ever read.
//
//   AiManifest list = read_manifest(bytes);   // throws json::ReadError
//   const auto& cpu = list.runtime.backends.at("linux-x64").at("cpu");
//
// Every record reads from an object or from an array of its fields in order;
// a failure anywhere fails the whole read, with " at line L column C".
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/ai/model_entry.hpp"
#include "util/json/record.hpp"

namespace velquor::types::ai {

// The executable of an asset whose `exe` is absent.
inline constexpr std::string_view kDefaultRuntimeExe = "llama-server.exe";

// One downloadable archive and the executable to run from it.
struct AiRuntimeAsset {
    std::string url;
    std::uint64_t bytes = 0;
    std::string sha256;
    std::string exe{kDefaultRuntimeExe};

    friend bool operator==(const AiRuntimeAsset&, const AiRuntimeAsset&) = default;
};

// Backend name ("cpu", "vulkan") to its archive. A key given twice in one
// object keeps the later entry.
using BackendAssets = std::map<std::string, AiRuntimeAsset>;

struct AiRuntimeManifest {
    std::string build;
    std::map<std::string, BackendAssets> backends;  // by platform key, e.g. "linux-x64"

    friend bool operator==(const AiRuntimeManifest&, const AiRuntimeManifest&) = default;
};

struct AiSpeechPack {
    std::string build;
    std::map<std::string, AiRuntimeAsset> whisper;
    AiRuntimeAsset face;
    AiModelEntry model;

    friend bool operator==(const AiSpeechPack&, const AiSpeechPack&) = default;
};

struct AiManifest {
    std::uint32_t schema = 0;
    AiRuntimeManifest runtime;
    std::vector<AiModelEntry> models;
    std::uint64_t serial = 0;
    std::optional<AiSpeechPack> speech;  // null reads as absent

    friend bool operator==(const AiManifest&, const AiManifest&) = default;
};

constexpr auto json_record(json::Tag<AiRuntimeAsset>) {
    using json::field;
    return json::record("AiRuntimeAsset",
                        field("url", &AiRuntimeAsset::url),
                        field("bytes", &AiRuntimeAsset::bytes),
                        field("sha256", &AiRuntimeAsset::sha256),
                        field("exe", &AiRuntimeAsset::exe).or_default());
}

constexpr auto json_record(json::Tag<AiRuntimeManifest>) {
    using json::field;
    return json::record("AiRuntimeManifest",
                        field("build", &AiRuntimeManifest::build),
                        field("backends", &AiRuntimeManifest::backends).or_default());
}

constexpr auto json_record(json::Tag<AiSpeechPack>) {
    using json::field;
    return json::record("AiSpeechPack",
                        field("build", &AiSpeechPack::build),
                        field("whisper", &AiSpeechPack::whisper).or_default(),
                        field("face", &AiSpeechPack::face),
                        field("model", &AiSpeechPack::model));
}

constexpr auto json_record(json::Tag<AiManifest>) {
    using json::field;
    return json::record("AiManifest",
                        field("schema", &AiManifest::schema),
                        field("runtime", &AiManifest::runtime),
                        field("models", &AiManifest::models).or_default(),
                        field("serial", &AiManifest::serial).or_default(),
                        field("speech", &AiManifest::speech).or_default());
}

// Reads one document; only white space may follow it. Throws json::ReadError
// whose context() is the message with its place.
AiManifest read_manifest(std::string_view text);

}  // namespace velquor::types::ai
