/*
 * Looks up the wanted backend's archive and falls back to the "cpu" entry. The graphics card test
 * uses the name found, not the one wanted, so asking for "cpu" outright is also refused when the
 * model needs the card.
 */
#include <fmt/format.h>

#include "modules/ai_backend/server_sizing.hpp"
#include "util/error.hpp"

namespace velquor::ai_backend {

RuntimeAssetChoice pick_runtime_asset(const BackendAssets& backends, std::string_view wanted, bool needs_gpu,
                                      std::string_view model_name) {
    auto it = backends.find(std::string(wanted));
    if (it == backends.end()) it = backends.find("cpu");
    if (it == backends.end()) throw Error("No usable assistant runtime for this computer.");
    if (needs_gpu && it->first == "cpu") {
        throw Error(fmt::format("{} needs the graphics card, and no GPU runtime is available.", model_name));
    }
    return {it->first, it->second};
}

}  // namespace velquor::ai_backend
