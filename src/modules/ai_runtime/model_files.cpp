/*
 * Keeps track of model files on disk and of the saved model choice. File names carry the model id,
 * so leftovers are found by reading the id back out of each name in the models folder. Whether a
 * model counts as installed is decided from its recorded digest, or from its size when there is no
 * readable record. The choice lives both in memory and in a small JSON file; reads prefer memory,
 * and writes change memory first.
 */
#include "modules/ai_runtime/model_files.hpp"

#include <fmt/core.h>
#include <sys/stat.h>

#include <cctype>
#include <vector>

#include "modules/ai_runtime/manifest.hpp"
#include "util/ascii_text.hpp"
#include "util/atomic_file.hpp"
#include "util/error.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"
#include "util/log/log.hpp"
#include "util/os_error.hpp"
#include "util/utf8.hpp"
#include "util/whole_file.hpp"

namespace velquor::ai_runtime {
namespace fs = std::filesystem;
namespace {

// lstat: a link named like the model file is not the model file.
std::optional<std::uint64_t> regular_file_size(const fs::path& path) {
    struct stat st {};
    // Any lstat failure, not only a missing file, counts as no file.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

fs::path selected_path(const AiRuntime& ai_runtime) { return ai_runtime.ai_dir / "selected.json"; }

}  // namespace

// The longer endings are tested before the plain one. For partial files an eight-digit hex tag is
// dropped: "m.1a2b3c4d.gguf.part" gives "m", but "m.v2.gguf.part" gives "m.v2" because "v2" is no
// such tag. The view points into the name passed in, so that must outlive it.
std::optional<std::string_view> model_id_from_file_name(std::string_view name) {
    constexpr std::string_view kSha = ".gguf.sha256", kPart = ".gguf.part", kModel = ".gguf";
    if (name.ends_with(kSha)) return name.substr(0, name.size() - kSha.size());
    if (name.ends_with(kPart)) {
        const std::string_view stem = name.substr(0, name.size() - kPart.size());
        const auto dot = stem.rfind('.');
        if (dot != std::string_view::npos) {
            const std::string_view tag = stem.substr(dot + 1);
            bool hex = tag.size() == 8;
            for (const char c : tag) hex = hex && std::isxdigit(static_cast<unsigned char>(c));
            if (hex) return stem.substr(0, dot);
        }
        return stem;
    }
    if (name.ends_with(kModel)) return name.substr(0, name.size() - kModel.size());
    return std::nullopt;
}

bool model_file_exists(const AiRuntime& ai_runtime, std::string_view id) {
    return regular_file_size(model_file_path(ai_runtime, id)).has_value();
}

// A readable digest record decides alone, even if the size differs, so a list with a new digest
// makes the old file count as not installed. The size is used only without such a record. The file
// itself is not hashed here.
bool model_installed(const AiRuntime& ai_runtime, const AiModelEntry& entry) {
    const auto size = regular_file_size(model_file_path(ai_runtime, entry.id));
    if (!size) return false;
    const auto record = read_whole_file_text(model_sha_path(ai_runtime, entry.id));
    if (record && is_valid_utf8(*record)) return equals_ignoring_ascii_case(trim_ascii_space(*record), entry.sha256);
    return *size == entry.bytes;
}

std::uint64_t partial_download_bytes(const AiRuntime& ai_runtime, const AiModelEntry& entry) {
    return regular_file_size(model_part_path(ai_runtime, entry)).value_or(0);
}

void remove_model_files(const AiRuntime& ai_runtime, std::string_view id) {
    // The files are collected first and deleted afterwards, so the folder does not change while it
    // is being read. Partial files are added whatever their tag, which includes those left from
    // earlier versions of the model.
    std::vector<fs::path> files{model_file_path(ai_runtime, id), model_sha_path(ai_runtime, id)};
    std::error_code ec;
    for (fs::directory_iterator it(ai_runtime.models_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.ends_with(".gguf.part") && model_id_from_file_name(name) == id) files.push_back(it->path());
    }
    for (const fs::path& file : files) {
        if (::unlink(file.c_str()) == 0) {
            log::info(kLogTarget, "[ai] removed {}", file.string());
        } else if (errno != ENOENT) {
            throw Error(fmt::format("could not remove {}: {}", file.string(), last_os_error_text()));
        }
    }
}

// Keeps the partial file that belongs to this entry, so that download can continue, and drops the
// model's other ones. Failures are ignored, since a leftover only takes up space.
void remove_stale_partials(const AiRuntime& ai_runtime, const AiModelEntry& entry) {
    const fs::path current = model_part_path(ai_runtime, entry);
    std::error_code ec;
    for (fs::directory_iterator it(ai_runtime.models_dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path() == current) continue;
        const std::string name = it->path().filename().string();
        if (name.ends_with(".gguf.part") && model_id_from_file_name(name) == entry.id) (void)::unlink(it->path().c_str());
    }
}

std::optional<std::string> read_selected_model(AiRuntime& ai_runtime) {
    // The cached value is itself optional: "no choice" is remembered too, so the file is not read
    // again on each call.
    if (auto cached = ai_runtime.selected.get()) return *cached;
    std::optional<std::string> id;
    if (const auto text = read_whole_file_text(selected_path(ai_runtime))) {
        try {
            const json::Value v = json::parse(*text);
            const json::Value* model = v.is_object() ? v.find("modelId") : nullptr;
            // The name is checked because the id ends up in file paths. Broken JSON, a missing or
            // non-string id and an unusable name all count as no choice.
            if (model && model->is_string() && is_safe_name(model->as_string())) id = model->as_string();
        } catch (const std::exception&) {
        }
    }
    ai_runtime.selected.set(id);
    return id;
}

void write_selected_model(AiRuntime& ai_runtime, const std::optional<std::string>& id) {
    // Memory changes before the disk. If the write or the removal throws, the new choice still
    // holds for this run while the file keeps the old one.
    ai_runtime.selected.set(id);
    if (id) {
        std::string body = "{\"modelId\":";
        json::append_string(body, *id);
        body += '}';
        write_file_atomic(selected_path(ai_runtime), body);
    } else if (::unlink(selected_path(ai_runtime).c_str()) != 0 && errno != ENOENT) {
        throw_os_error(errno);
    }
}

}  // namespace velquor::ai_runtime
