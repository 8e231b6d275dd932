#pragma once
// One step of an AI download: the payload of the event "ai:model:progress".
// Written compact with the keys in field order; the byte counts, rate, time
// left and error kind are left out when absent.
#include <cstdint>
#include <optional>
#include <string>

#include "util/json/record.hpp"
#include "util/json/value.hpp"

namespace velquor::types::ai {

struct ModelProgress {
    std::string stage;    // "downloading", "verifying", "extracting", "complete", "error", "cancelled"
    std::string message;  // the learner's text; on "error" and "cancelled" the failure's message
    std::uint8_t progress = 0;  // percent of the whole operation
    std::string asset;          // a model id, or "runtime-" and a backend name
    std::optional<std::uint64_t> bytes_done;
    std::optional<std::uint64_t> bytes_total;
    std::optional<std::uint64_t> bytes_per_sec;
    std::optional<std::uint64_t> eta_sec;
    std::optional<std::string> error_kind;  // the failure kind's wire word, on "error" and "cancelled" only

    friend bool operator==(const ModelProgress&, const ModelProgress&) = default;
};

constexpr auto json_record(json::Tag<ModelProgress>) {
    using json::field;
    using P = ModelProgress;
    return json::record("ModelProgress",
                        field("stage", &P::stage),
                        field("message", &P::message),
                        field("progress", &P::progress),
                        field("asset", &P::asset),
                        field("bytesDone", &P::bytes_done).or_default().omit_when_none(),
                        field("bytesTotal", &P::bytes_total).or_default().omit_when_none(),
                        field("bytesPerSec", &P::bytes_per_sec).or_default().omit_when_none(),
                        field("etaSec", &P::eta_sec).or_default().omit_when_none(),
                        field("errorKind", &P::error_kind).or_default().omit_when_none());
}

// The event payload, as text and as a value with the same key order.
std::string model_progress_json(const ModelProgress& p);
json::Value model_progress_value(const ModelProgress& p);

}  // namespace velquor::types::ai
