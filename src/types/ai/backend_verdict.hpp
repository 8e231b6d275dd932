#pragma once
// The cached backend decision for one model and one runtime build: "cpu", or
// the graphics backend that served the model with its measured speed.
// Stored as "backend/<model id>.json" in the AI folder, pretty-printed;
// absent speed fields are left out, never written as null.
#include <cstdint>
#include <optional>
#include <string>

#include "util/json/record.hpp"

namespace velquor::types::ai {

struct BackendVerdict {
    std::string backend;  // "cpu" or a backend name of the download list
    std::string build;    // the runtime build it holds for
    std::string model_id;
    std::uint64_t probed_at = 0;  // whole seconds since 1970-01-01 00:00 UTC
    std::string reason;
    std::optional<double> tok_per_sec;
    std::optional<std::uint64_t> model_bytes;  // size of the model measured

    friend bool operator==(const BackendVerdict&, const BackendVerdict&) = default;
};

constexpr auto json_record(json::Tag<BackendVerdict>) {
    using json::field;
    using V = BackendVerdict;
    return json::record("BackendVerdict",
                        field("backend", &V::backend),
                        field("build", &V::build),
                        field("model_id", &V::model_id),
                        field("probed_at", &V::probed_at),
                        field("reason", &V::reason),
                        field("tok_per_sec", &V::tok_per_sec).or_default().omit_when_none(),
                        field("model_bytes", &V::model_bytes).or_default().omit_when_none());
}

}  // namespace velquor::types::ai
