#pragma once
// What the AI commands answer about the computer, the models and the model
// server. Only written: compact JSON, keys in field order; "left out when
// absent" fields are optionals that vanish when none, "null when absent"
// fields are written as null.
//
//   std::string body = serialize_server_status(server_status(server));
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "types/ai/server_sizing.hpp"
#include "util/json/record.hpp"
#include "util/json/value.hpp"

namespace velquor::types::ai {

struct Requirement {
    std::string label;  // e.g. "Operating system"
    std::string needed;
    std::string actual;
    bool met = false;
    std::optional<std::string> warning;  // left out when absent
};

struct CapabilityReport {
    bool supported = false;
    std::optional<std::string> reason;  // left out when absent
    std::vector<Requirement> requirements;
    std::string platform_key;
    std::uint64_t cpu_count = 0;
    std::uint64_t total_ram_mb = 0;
    std::uint64_t free_disk_mb = 0;
    ServerSizing sizing;
};

// The state of one model, as answered alone.
struct AiModelStatus {
    std::string id;
    std::string state;  // "ready", "downloading", "paused" or "absent"
    std::uint64_t bytes = 0;
    std::uint64_t bytes_on_disk = 0;
    std::optional<std::string> path;  // left out when absent; only when "ready"
    bool update_available = false;
    std::uint64_t runtime_bytes = 0;
    std::uint64_t gpu_runtime_bytes = 0;
    std::uint64_t required_disk_bytes = 0;
};

// One model of the model list: its status, then what the list adds.
struct AiModelListEntry {
    AiModelStatus status;
    std::string name;
    std::optional<std::string> description;  // left out when absent
    std::uint32_t rank = 0;
    bool eligible = false;
    std::optional<std::string> reason;  // left out when absent
};

struct AiModelList {
    std::vector<AiModelListEntry> models;
    std::optional<std::string> active_id;   // null when absent
    std::optional<std::string> running_id;  // null when absent
};

struct AiServerStatus {
    bool running = false;
    bool ready = false;
    std::string model_id;  // "" when none
    std::string backend;   // "" when none
    std::optional<ServerSizing> sizing;                 // left out when absent
    std::optional<std::uint64_t> idle_seconds_remaining;  // left out when absent
};

constexpr auto json_record(json::Tag<Requirement>) {
    using json::field;
    return json::record("Requirement",
                        field("label", &Requirement::label),
                        field("needed", &Requirement::needed),
                        field("actual", &Requirement::actual),
                        field("met", &Requirement::met),
                        field("warning", &Requirement::warning).or_default().omit_when_none());
}

constexpr auto json_record(json::Tag<CapabilityReport>) {
    using json::field;
    using C = CapabilityReport;
    return json::record("CapabilityReport",
                        field("supported", &C::supported),
                        field("reason", &C::reason).or_default().omit_when_none(),
                        field("requirements", &C::requirements),
                        field("platformKey", &C::platform_key),
                        field("cpuCount", &C::cpu_count),
                        field("totalRamMb", &C::total_ram_mb),
                        field("freeDiskMb", &C::free_disk_mb),
                        field("sizing", &C::sizing));
}

constexpr auto json_record(json::Tag<AiModelStatus>) {
    using json::field;
    using S = AiModelStatus;
    return json::record("AiModelStatus",
                        field("id", &S::id),
                        field("state", &S::state),
                        field("bytes", &S::bytes),
                        field("bytesOnDisk", &S::bytes_on_disk),
                        field("path", &S::path).or_default().omit_when_none(),
                        field("updateAvailable", &S::update_available),
                        field("runtimeBytes", &S::runtime_bytes),
                        field("gpuRuntimeBytes", &S::gpu_runtime_bytes),
                        field("requiredDiskBytes", &S::required_disk_bytes));
}

constexpr auto json_record(json::Tag<AiModelList>) {
    using json::field;
    return json::record("AiModelList",
                        field("models", &AiModelList::models),
                        field("activeId", &AiModelList::active_id),
                        field("runningId", &AiModelList::running_id));
}

constexpr auto json_record(json::Tag<AiServerStatus>) {
    using json::field;
    using S = AiServerStatus;
    return json::record("AiServerStatus",
                        field("running", &S::running),
                        field("ready", &S::ready),
                        field("modelId", &S::model_id),
                        field("backend", &S::backend),
                        field("sizing", &S::sizing).or_default().omit_when_none(),
                        field("idleSecondsRemaining", &S::idle_seconds_remaining).or_default().omit_when_none());
}

// The commands' answers, as JSON text.
std::string serialize_capability_report(const CapabilityReport& report);
std::string serialize_model_list(const AiModelList& list);
std::string serialize_model_status(const AiModelStatus& status);
std::string serialize_server_status(const AiServerStatus& status);

}  // namespace velquor::types::ai

namespace velquor::json {

// A list entry is the status's keys followed by the list's own, in one object.
template <>
struct Codec<types::ai::AiModelListEntry> {
    static void write(std::string& out, const types::ai::AiModelListEntry& e);
    static Value to_value(const types::ai::AiModelListEntry& e);
};

}  // namespace velquor::json
