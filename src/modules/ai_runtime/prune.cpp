/*
 * Deletes runtime builds and model files that the download list does not name. The two halves are
 * independent: builds wait until the current one is installed, while models are pruned on every
 * run. File system errors are taken as error codes and do not stop the caller; whatever could not
 * be removed is met again by the next run.
 */
#include "modules/ai_runtime/prune.hpp"

#include <set>
#include <string>

#include "modules/ai_runtime/ai_runtime.hpp"
#include "modules/ai_runtime/model_files.hpp"
#include "modules/ai_runtime/runtime_marker.hpp"
#include "util/log/log.hpp"

namespace velquor::ai_runtime {
namespace fs = std::filesystem;
namespace {

// One installed backend is enough. A missing or unreadable folder counts as not installed, which
// makes prune_builds keep the older builds.
bool build_installed(const fs::path& build_dir) {
    std::error_code ec;
    fs::directory_iterator it(build_dir, ec);
    if (ec) return false;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        if (read_installed_runtime(it->path())) return true;
    }
    return false;
}

void prune_builds(const fs::path& runtime_dir, const types::ai::AiManifest& list) {
    const std::string& current = list.runtime.build;
    if (!build_installed(runtime_dir / current)) {
        log::info(kLogTarget, "[ai] keeping older runtimes until build {} is installed", current);
        return;
    }
    std::error_code ec;
    for (fs::directory_iterator it(runtime_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The speech runtime can belong to a different build than the main one, so its folder is
        // kept by name too.
        if (name == current || (list.speech && name == list.speech->build)) continue;
        std::error_code type_ec;
        // Plain files in the runtime folder are left alone; only folders are treated as builds.
        if (!fs::is_directory(it->path(), type_ec)) continue;
        std::error_code rm;
        fs::remove_all(it->path(), rm);
        if (rm) {
            log::debug(kLogTarget, "[ai] could not remove old runtime {} yet ({})", name, rm.message());
        } else {
            log::info(kLogTarget, "[ai] removed the runtime for build {}, which is no longer used", name);
        }
    }
}

void prune_models(const fs::path& models_dir, const types::ai::AiManifest& list, const ActiveDownload& active) {
    // The transparent comparator lets contains take a string_view without building a string for
    // each file.
    std::set<std::string, std::less<>> kept;
    for (const auto& m : list.models) kept.insert(m.id);
    if (list.speech) kept.insert(list.speech->model.id);
    std::error_code ec;
    for (fs::directory_iterator it(models_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const auto id = model_id_from_file_name(name);
        // A file whose name yields no model id is not recognised as a model's file and stays.
        if (!id || kept.contains(*id)) continue;
        // A file of a download in progress is left to that download.
        if (active && active(*id)) continue;
        std::error_code rm;
        // remove returns false without an error when the file is already gone, and then nothing is
        // logged.
        if (fs::remove(it->path(), rm) && !rm) {
            log::info(kLogTarget, "[ai] removed {}: the manifest no longer lists {}", name, std::string(*id));
        } else if (rm) {
            log::debug(kLogTarget, "[ai] could not remove {} yet ({})", name, rm.message());
        }
    }
}

}  // namespace

void prune_unlisted_blocking(const fs::path& runtime_dir, const fs::path& models_dir, const types::ai::AiManifest& list,
                             const ActiveDownload& active) {
    prune_builds(runtime_dir, list);
    prune_models(models_dir, list, active);
}

}  // namespace velquor::ai_runtime
