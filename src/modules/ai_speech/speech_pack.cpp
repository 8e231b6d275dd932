/*
 * Answers what the download list offers for speech, how much of it is installed, and reads or
 * removes those files. Commands get the pack from the list first and pass it in, since its build
 * name, model id and file names decide which paths are touched. Nothing about the installation is
 * remembered between calls: status is worked out again from the installed-file checks each time.
 */
#include "modules/ai_speech/speech_pack.hpp"

#include <sys/stat.h>

#include "modules/ai_runtime/manifest.hpp"
#include "modules/ai_runtime/model_files.hpp"
#include "modules/ai_runtime/runtime_marker.hpp"
#include "util/error.hpp"
#include "util/os_error.hpp"
#include "util/whole_file.hpp"

namespace velquor::ai_speech {
namespace fs = std::filesystem;

bool cpu_supports_speech(const platform::CpuFeatures& f) { return f.avx && f.avx2 && f.fma && f.f16c && f.bmi2; }

bool cpu_supports_speech() {
    // A function-local static is set once, even when several threads arrive together, and later
    // calls reuse the answer.
    static const bool ok = cpu_supports_speech(platform::cpu_features());
    return ok;
}

runtime::Task<AiSpeechPack> speech_pack(ai_runtime::AiRuntime& ai_runtime, bool force) {
    std::optional<types::ai::AiManifest> list;
    std::string failure;
    try {
        list = co_await ai_runtime::fetch_manifest(ai_runtime, force);
    } catch (const std::exception& e) {
        failure = e.what();  // the outermost message only
    }
    // The fetch failure is reported before the missing pack, so a learner with no list is not told
    // that the feature does not exist.
    if (!list) throw Error(failure);
    if (!list->speech) throw Error(std::string(kNoSpeechPack));
    co_return std::move(*list->speech);
}

bool speech_engine_in_build() { return VELQUOR_SPEECH_ENGINE != 0; }

SpeechStatus speech_pack_status(const ai_runtime::AiRuntime& ai_runtime, const AiSpeechPack& pack, bool can_run) {
    if (!can_run) return {};
    const bool face = ai_runtime::runtime_installed(ai_runtime, pack.build, "face", pack.face.exe, pack.face.sha256);
    const bool model = ai_runtime::model_installed(ai_runtime, pack.model);
    SpeechStatus s;
    s.offered = true;
    // Each part's size goes to exactly one of the two sums. With the face files (say 10 bytes)
    // installed and a model of 100 bytes missing, 10 are on disk, 100 are needed and ready is
    // false. The sizes come from the list, not from measuring the disk.
    s.ready = face && model;
    (model ? s.bytes_on_disk : s.bytes_needed) += pack.model.bytes;
    (face ? s.bytes_on_disk : s.bytes_needed) += pack.face.bytes;
    return s;
}

SpeechStatus speech_pack_status(const ai_runtime::AiRuntime& ai_runtime, const AiSpeechPack& pack) {
    return speech_pack_status(ai_runtime, pack, cpu_supports_speech() && speech_engine_in_build());
}

void remove_speech_files(const ai_runtime::AiRuntime& ai_runtime, const AiSpeechPack& pack) {
    ai_runtime::remove_model_files(ai_runtime, pack.model.id);
    const fs::path build = ai_runtime.runtime_dir / pack.build;
    struct stat st {};
    // A build folder that is not there counts as already removed. lstat also finds a link whose
    // target is gone, which stat would miss.
    if (::lstat(build.c_str(), &st) != 0) return;
    std::error_code ec;
    // The error-code form keeps a filesystem exception from escaping, so the caller gets the Error
    // below with its cause.
    fs::remove_all(build, ec);
    if (ec)
        throw Error("Could not remove the offline interview files",
                    os_error_cause(ec.value()));
}

ByteBuffer read_face_file(const ai_runtime::AiRuntime& ai_runtime, const AiSpeechPack& pack,
                                         std::string_view which) {
    // The caller's word only selects a name and is never put into the path, so an unknown word
    // ends in an error before the disk is touched.
    std::string name;
    if (which == "loader") {
        name = "vision_wasm_internal.js";
    } else if (which == "wasm") {
        name = "vision_wasm_internal.wasm";
    } else if (which == "model") {
        name = pack.face.exe;
    } else {
        throw Error("unknown face check file");
    }
    // The loader and wasm files are looked for beside the pack's own face file, so all three names
    // share its parent folder.
    const fs::path folder = ai_runtime::runtime_file_path(ai_runtime, pack.build, "face", pack.face.exe).parent_path();
    if (folder.empty()) throw Error("the face check has no folder");
    // Opened without following a link, and only a regular file is read.
    WholeFile file = read_whole_file(folder / name);
    if (file.error != 0)
        throw Error(std::string(kFaceFilesMissing), os_error_cause(file.error));
    return std::move(file.bytes);
}

}  // namespace velquor::ai_speech
