#pragma once
// One model of the download list: where its file is, how large it is, its
// SHA-256, what a computer needs to run it, and optional model-server
// settings. Only the JSON form is checked here; the values are judged by the
// download-list verification.
//
//   auto entry = json::read_text<AiModelEntry>(text);                // one entry
//   auto models = json::read_text<std::vector<AiModelEntry>>(text);  // a list, all or nothing
//
// Read from an object (any key order; unknown keys skipped) or from an array
// of the fields in order, of which the first five are needed. Errors end with
// " at line L column C" when read from text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/ai/server_tuning.hpp"
#include "util/json/record.hpp"

namespace velquor::types::ai {

// The role of an entry whose `role` is absent; only this role can run as the
// assistant.
constexpr std::string_view default_model_role() { return "primary"; }

struct AiModelEntry {
    std::string id;
    std::string role{default_model_role()};
    std::string url;
    std::uint64_t bytes = 0;
    std::string sha256;
    std::uint32_t context_max = 0;          // 0: no limit
    std::uint64_t min_ram_mb = 0;
    std::vector<std::string> platforms;     // empty: offered everywhere
    std::optional<std::string> display_name;
    std::optional<std::string> description;
    std::uint32_t rank = 0;                 // 0: exempt from the memory, card and processor tests
    bool gpu_required = false;
    double min_tok_per_sec = 0;
    std::uint64_t min_cpu_count = 0;
    std::optional<AiServerTuning> server;

    friend bool operator==(const AiModelEntry&, const AiModelEntry&) = default;
};

constexpr auto json_record(json::Tag<AiModelEntry>) {
    using json::field;
    using E = AiModelEntry;
    return json::record("AiModelEntry",
                        field("id", &E::id),
                        field("role", &E::role).or_default(),
                        field("url", &E::url),
                        field("bytes", &E::bytes),
                        field("sha256", &E::sha256),
                        field("contextMax", &E::context_max).or_default(),
                        field("minRamMb", &E::min_ram_mb).or_default(),
                        field("platforms", &E::platforms).or_default(),
                        field("displayName", &E::display_name).or_default(),
                        field("description", &E::description).or_default(),
                        field("rank", &E::rank).or_default(),
                        field("gpuRequired", &E::gpu_required).or_default(),
                        field("minTokPerSec", &E::min_tok_per_sec).or_default(),
                        field("minCpuCount", &E::min_cpu_count).or_default(),
                        field("server", &E::server).or_default());
}

}  // namespace velquor::types::ai
