/*
 * Builds the shared state of the AI runtime and derives the names and paths that the download code
 * works with. Set-up resolves the data folder, reads the manifest key out of the plug-in settings,
 * creates the folders, and then moves the settings into the state. Progress records pass through a
 * stored callback to the app's event sink, and a send that throws does not disturb the code that
 * reported. The path helpers only compose names below the state's folders and do not touch the
 * disk.
 */
#include "modules/ai_runtime/ai_runtime.hpp"

#include <chrono>
#include <system_error>

#include "platform/platform_info.hpp"
#include "platform/private_dir.hpp"
#include "runtime/runtime.hpp"
#include "types/ai/model_progress.hpp"
#include "util/ascii_text.hpp"
#include "util/base64.hpp"
#include "util/error.hpp"
#include "util/log/log.hpp"
#include "util/os_error.hpp"
#include "util/utf8.hpp"

namespace velquor::ai_runtime {
namespace fs = std::filesystem;

namespace {

// The AI folders hold what only the app may read: this user's alone.
void create_folder(const fs::path& folder) {
    platform::create_owner_only_dirs(folder);
    // Applied at every start, to a folder that was already there as well as to a new one.
    platform::restrict_to_owner(folder);
}

}  // namespace

// In the initialisers the names mean the parameters, so the sub-paths are built from the argument
// and do not depend on the order of the members.
AiRuntime::AiRuntime(AiRuntimeSettings settings, const fs::path& ai_dir,
                     std::optional<crypto::MinisignPublicKey> manifest_key, ProgressSink progress_sink,
                     runtime::Runtime& rt)
    : settings(std::move(settings)),
      ai_dir(ai_dir),
      models_dir(ai_dir / "models"),
      runtime_dir(ai_dir / "runtime"),
      manifest_path(ai_dir / "manifest.json"),
      manifest_key(std::move(manifest_key)),
      rt(rt),
      progress_sink_(std::move(progress_sink)) {}

// fail_download reports through here just before it returns the failure to throw, so an exception
// let out of the sink would take that failure's place.
void AiRuntime::progress_sink(const ModelProgress& p) const {
    if (!progress_sink_) return;
    try {
        progress_sink_(p);
    } catch (...) {
        // Best effort: the front end may be gone.
    }
}

// The setting is the base64 form of a whole key file, so it is decoded to text before the minisign
// reader sees it. A key that cannot be read logs its reason and then the general line; a missing
// one logs the general line alone. Either way set-up continues without a key.
std::optional<crypto::MinisignPublicKey> read_manifest_key(const json::Object& plugins) {
    std::optional<crypto::MinisignPublicKey> key;
    const json::Value* updater = plugins.find("updater");
    const json::Value* pubkey = updater && updater->is_object() ? updater->find("pubkey") : nullptr;
    if (pubkey && pubkey->is_string()) {
        try {
            const std::vector<std::uint8_t> decoded = base64_decode(trim_ascii_space(pubkey->as_string()));
            const std::string text(decoded.begin(), decoded.end());
            if (!is_valid_utf8(text)) throw Error("the key file is not UTF-8 text");
            key = crypto::read_minisign_public_key(text);
        } catch (const std::exception& e) {
            log::error(kLogTarget, "[ai] the manifest key is unreadable ({})", std::string(e.what()));
        }
    }
    if (!key) log::error(kLogTarget, "[ai] no usable manifest key; the assistant cannot be set up");
    return key;
}

void emit_model_progress(shell::EventSink& events, const ModelProgress& p) {
    try {
        events.emit("ai:model:progress", types::ai::model_progress_json(p));
    } catch (...) {
        // A failed send is ignored.
    }
}

std::shared_ptr<AiRuntime> init_ai_runtime(const shell::AppHandle& app, AiRuntimeSettings settings) {
    fs::path data_dir;
    try {
        data_dir = app.data_dir();
    } catch (...) {
        throw Error("could not resolve the app data directory", std::current_exception());
    }
    // Has to run before the settings are moved into the state below.
    std::optional<crypto::MinisignPublicKey> manifest_key = read_manifest_key(settings.plugins);
    const fs::path ai_dir = data_dir / "ai";
    create_folder(ai_dir);
    create_folder(ai_dir / "models");
    create_folder(ai_dir / "runtime");
    // Over the event sink, not the handle: the handle's state table holds this state.
    ProgressSink sink = [events = app.event_sink()](const ModelProgress& p) { emit_model_progress(*events, p); };
    return std::make_shared<AiRuntime>(std::move(settings), ai_dir, std::move(manifest_key), std::move(sink),
                                       app.runtime());
}

// Reads the system clock directly, so a clock placed in the settings has no effect here.
std::uint64_t now_unix_ms() { return system_clock().wall_ms(); }

// Characters that are not hex digits are skipped, not refused: "9F-86D0 81884c" gives "9f86d081".
std::string sha_tag(std::string_view sha256) {
    std::string tag;
    for (const char c : sha256) {
        if (tag.size() == 8) break;
        if (c >= '0' && c <= '9') tag += c;
        else if (c >= 'a' && c <= 'f') tag += c;
        else if (c >= 'A' && c <= 'F') tag += static_cast<char>(c - 'A' + 'a');
    }
    return tag.empty() ? std::string("x") : tag;
}

std::string platform_key() { return platform::current_platform().platform_id; }

bool platform_supported() { return platform_key() == "linux-x64"; }

// The ending is appended to the text instead of set with replace_extension, which would cut an id
// such as "m1.5" down to "m1".
fs::path model_file_path(const AiRuntime& ai_runtime, std::string_view id) { return ai_runtime.models_dir / (std::string(id) + ".gguf"); }

fs::path model_sha_path(const AiRuntime& ai_runtime, std::string_view id) {
    return ai_runtime.models_dir / (std::string(id) + ".gguf.sha256");
}

// With the hash tag in the name, a model whose hash changes normally gets a new part file and does
// not continue the bytes of the old one. Id "m1" with a hash starting 9F86D081 gives
// "m1.9f86d081.gguf.part".
fs::path model_part_path(const AiRuntime& ai_runtime, const AiModelEntry& entry) {
    return ai_runtime.models_dir / (entry.id + "." + sha_tag(entry.sha256) + ".gguf.part");
}

fs::path runtime_folder(const AiRuntime& ai_runtime, std::string_view build, std::string_view backend) {
    return ai_runtime.runtime_dir / std::string(build) / std::string(backend);
}

fs::path runtime_file_path(const AiRuntime& ai_runtime, std::string_view build, std::string_view backend, std::string_view file) {
    return runtime_folder(ai_runtime, build, backend) / std::string(file);
}

}  // namespace velquor::ai_runtime
